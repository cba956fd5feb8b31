// Statistics, mastery, level-up and the session summary.
// (placeholder exports: each is replaced by its real definition)
export function median() {}
export function sessionStats() {}
export function updateStats() {}
export function masteryOf() {}
export function checkLevelUp() {}
export function setMode() {}
export function setLevel() {}
export function endSession() {}
