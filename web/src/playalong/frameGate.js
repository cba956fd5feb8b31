// When the play-along's frame loop runs: only while something on the page moves.
//
// A page at rest asks for no frames: the score, the prompt and the keys are
// drawn by the one frame that follows whatever changed them.

/**
 * Whether another frame must follow this one: the song clock runs (the page's,
 * or the host's transport playing) and is not held at a hit in wait mode, where
 * only a note sets it going again.
 */
export function frameWanted(active, held) {
  return !!active && !held;
}

/**
 * Whether a transport snapshot can change what the page shows, so that a frame
 * must run for it: whether the card follows the host no longer matches, or,
 * while following, the host plays, or played until now (its run ends), or it
 * moved. A host at rest sends the same snapshot again and again, and a page
 * on its own clock ignores the host: those wake nothing.
 */
export function transportShows(tr, was, following, hostWasPlaying, cardStale) {
  if (cardStale) return true;
  if (!following) return false;
  return tr.playing === true || !!hostWasPlaying || tr.playing !== was.playing || tr.ppq !== was.ppq;
}
