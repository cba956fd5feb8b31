// Note input: the plug-in bridge, Web MIDI and the computer keyboard.
// (placeholder exports: each is replaced by its real definition)
export const PC_KEYS = [];
export function noteOn() {}
export function noteOff() {}
export function initMidi() {}
export function bindInputs() {}
export function onMidiMessage() {}
export function kbdHint() {}
