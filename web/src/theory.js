// Music theory: spelling, keys, chords and naming what is held.
// (placeholder exports: each is replaced by its real definition)
export const LETTERS = [];
export const LETTER_PC = {};
export const ACC = {};
export const KEYS = [];
export const ALL_KEYS = [];
export const SHARP_ORDER = [];
export const FLAT_ORDER = [];
export const PC_CHORD = [];
export const CHORD_TYPES = {};
export const ID_ORDER = [];
export const DIATONIC_TRIADS = {};
export const DIATONIC_7THS = {};
export const ROMAN = [];
export const ROMAN7 = [];
export const INTERVALS = {};
export function pretty() {}
export function keyLabel() {}
export function keySig() {}
export function parseName() {}
export function scaleOf() {}
export function spell() {}
export function dispOct() {}
export function pcNameIn() {}
export function diatonicChord() {}
export function chordSpelling() {}
export function identify() {}
