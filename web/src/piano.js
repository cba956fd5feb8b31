// The on-screen piano keyboard.
// (placeholder exports: each is replaced by its real definition)
export function buildPiano() {}
export function paintPiano() {}
export function ensurePianoRange() {}
