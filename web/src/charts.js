// The song chart table.
// Stand-in until the play-along is built: no charts yet, so no song levels.
export const SONGS = [];
