// Song score layout and drawing with its live overlay.
// Stand-in until the play-along is built: these do nothing yet.
export function scoreReset() {}
export function drawScore() {}
export function drawLiveNotes() {}
