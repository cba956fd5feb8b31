// Levels and the items each level drills.
// (placeholder exports: each is replaced by its real definition)
export const KB_RANGE = {};
export const LEVELS = [];
export const THRESH = {};
export function itemsFor() {}
