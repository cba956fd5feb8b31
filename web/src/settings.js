// Settings dialog, header toggles, first-run card and Reset.
// (placeholder exports: each is replaced by its real definition)
export const SETTING_FIELDS = [];
export function openSettings() {}
export function applySettings() {}
export function redrawAll() {}
export function syncToggles() {}
