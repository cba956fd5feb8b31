// Practice modes and answer evaluation.
// (placeholder exports: each is replaced by its real definition)
export const MODES = {};
export function evaluateChord() {}
export function renderMirror() {}
