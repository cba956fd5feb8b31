// The song chart table: every chord chart the play-along offers, with its versions.
//
// Chart and version ids are parts of stored keys (best runs, last level), so
// they never change from one release to the next. The table is frozen: a
// compiled song refers back to its chart and version, and nothing writes to them.

/** Freezes a chart record and everything in it; returns it. */
export function frozen(value) {
  if (value && typeof value === 'object') {
    for (const v of Object.values(value)) frozen(v);
    Object.freeze(value);
  }
  return value;
}

export const SONGS = frozen([
  {
    id: 'weir',
    title: 'Lanterns on the Weir',
    artist: 'Vantorel house band (chart written for the trainer, 2026)',
    key: 'C',
    keyName: 'A minor (no sharps or flats)',
    bpm: 65,
    beats: 4,
    tempoText: 'Slowly',
    sections: [
      { name: 'Intro', bars: ['Am', 'F'] },
      { name: 'Verse 1', bars: ['Am', 'G', 'F', 'Em', 'Dm', 'Am', 'F', 'E'] },
      { name: 'Pre-chorus', bars: ['Dm', 'Em', 'F', 'G'] },
      { name: 'Chorus', bars: ['F:1 G:1 Am:2', 'F:1 G:1 C:2', 'Dm Em', 'Am'] },
      { name: 'Verse 2', like: 'Verse 1' },
      { name: 'Pre-chorus 2', like: 'Pre-chorus' },
      { name: 'Chorus 2', bars: ['F:1 G:1 Em:2', 'F:1 G:1 Am:2', 'Dm E', 'Am'] },
      { name: 'Bridge', bars: ['C', 'G', 'Dm', 'F', 'E'] },
      { name: 'Pre-chorus 3', like: 'Pre-chorus' },
      { name: 'Final chorus', bars: ['F:1 G:1 C:2', 'F:1 G:1 Am:2', 'Dm G', 'E'] },
      { name: 'Outro', bars: ['F:1 G:1 Am:2', 'Dm:1 E:1 Am:2', 'Dm Am', 'F C', 'Dm E', 'Am'] },
    ],
    versions: {
      easy: {
        name: 'Easy', pattern: 'block', simplify: 2, voicing: 'root', tempo: 85, view: 'full', keys: true,
        desc: 'Easy: whole-note chords — LH root, RH root-position triad, one hit per chord change. 85% tempo, chord symbols shown, keys highlighted. Watch the chorus: F, G and the target chord each get one beat.',
      },
      medium: {
        name: 'Medium', pattern: 'pulse', simplify: 1, voicing: 'root', tempo: 100, view: 'full', keys: false,
        desc: 'Medium: RH quarter-note chords, LH half-note roots on 1 and 3. Full tempo (65 bpm). Read the staff — the keys are no longer highlighted.',
      },
      hard: {
        name: 'Hard', pattern: 'ballad', simplify: 0, voicing: 'lead', tempo: 100, view: 'notes', keys: false,
        desc: 'Hard: LH quarter notes root–5th–octave–5th; RH dotted-quarter / eighth chords with voice-led inversions (any inversion is accepted). Notes only, no chord symbols.',
      },
      recorded: {
        name: 'As recorded', pattern: 'eighths', simplify: 0, voicing: 'root', tempo: 100, view: 'notes', keys: false,
        desc: 'As recorded: the piano part on the record — RH continuous eighth-note broken chords (low note, then the upper two), LH whole-note roots. Beamed eighths at full tempo.',
      },
    },
  },
]);
