// Item flow: adaptive selection, hints, feedback and timed advance.
// (placeholder exports: each is replaced by its real definition)
export function nextItem() {}
export function takeItem() {}
export function fillQueue() {}
export function pickItem() {}
export function weightOf() {}
export function showHint() {}
export function fail() {}
export function succeed() {}
export function recordResult() {}
export function skipItem() {}
export function refresh() {}
export function setPrompt() {}
export function setAnswer() {}
export function setFeedback() {}
export function flash() {}
