// The drill staff: one SVG string per drawing.
// (placeholder exports: each is replaced by its real definition)
export const KS_POS = [];
export const LETTER_COLOURS = {};
export const STATE_COLOUR = {};
export function drawStaff() {}
export function yFor() {}
export function accGlyph() {}
export function ledger() {}
export function notehead() {}
export function noteColour() {}
export function noteRing() {}
