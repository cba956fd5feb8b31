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

// The four steps every chart of the table offers, from held chords to the full
// part; the ids are stored keys, and a player's own charts take the same steps.
const STEPS = {
  easy: { name: 'Easy', pattern: 'block', simplify: 2, voicing: 'root', tempo: 85, view: 'full', keys: true },
  medium: { name: 'Medium', pattern: 'pulse', simplify: 1, voicing: 'root', tempo: 100, view: 'full', keys: false },
  hard: { name: 'Hard', pattern: 'ballad', simplify: 0, voicing: 'lead', tempo: 100, view: 'notes', keys: false },
  recorded: { name: 'As recorded', pattern: 'eighths', simplify: 0, voicing: 'root', tempo: 100, view: 'notes', keys: false },
};

// What each hand does in each step, by beats per bar: the patterns fall into
// groups of 3 + 2 in a bar of five and play one group of three in a waltz bar.
const HANDS = {
  3: {
    easy: 'dotted-half chords — LH root, RH root-position triad, one hit per chord change',
    medium: 'RH quarter-note chords on every beat, LH a dotted-half root',
    hard: 'LH quarter notes root–5th–octave; RH dotted-quarter, eighth and quarter chords with voice-led inversions (any inversion is accepted)',
    recorded: 'RH continuous eighth-note broken chords (low note, then the upper notes), LH dotted-half roots',
  },
  4: {
    easy: 'whole-note chords — LH root, RH root-position triad, one hit per chord change',
    medium: 'RH quarter-note chords, LH half-note roots on 1 and 3',
    hard: 'LH quarter notes root–5th–octave–5th; RH dotted-quarter / eighth chords with voice-led inversions (any inversion is accepted)',
    recorded: 'RH continuous eighth-note broken chords (low note, then the upper notes), LH whole-note roots',
  },
  5: {
    easy: 'chords held for their whole length — LH root, RH root-position triad, one hit per chord change',
    medium: 'RH quarter-note chords on every beat, LH roots on 1 and 4 (the bar goes 3 + 2)',
    hard: 'LH root–5th–octave, then root–5th (3 + 2); RH dotted-quarter / eighth chords with voice-led inversions (any inversion is accepted)',
    recorded: 'RH continuous eighth-note broken chords (low note, then the upper notes), LH roots on 1 and 4',
  },
};

/**
 * The four versions of a house chart: the steps above, each described for the
 * chart's metre and tempo, with a word on what to listen for (`tips`, by step).
 */
function houseVersions(bpm, beats, tips) {
  const hands = HANDS[beats];
  const says = {
    easy: `Easy: ${hands.easy}. 85% tempo, chord symbols shown, keys highlighted.`,
    medium: `Medium: ${hands.medium}. Full tempo (${bpm} bpm). Read the staff — the keys are no longer highlighted.`,
    hard: `Hard: ${hands.hard}. Notes only, no chord symbols.`,
    recorded: `As recorded: the house band's piano part — ${hands.recorded}. Beamed eighths at full tempo.`,
  };
  return Object.fromEntries(Object.entries(STEPS).map(([vid, step]) => (
    [vid, { ...step, desc: tips[vid] ? `${says[vid]} ${tips[vid]}` : says[vid] }])));
}

const HOUSE_BAND = 'Vantorel house band (chart written for the trainer, 2026)';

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
  {
    id: 'slate',
    title: 'Slate Roof Blues',
    artist: HOUSE_BAND,
    key: 'F',
    keyName: 'F major (one flat) — a 12-bar blues',
    bpm: 88,
    beats: 4,
    tempoText: 'Medium blues',
    sections: [
      { name: 'Intro', bars: ['C7', 'Bb7', 'F7 Dm7', 'Gm7 C7'] },
      { name: 'Chorus 1', bars: ['F7', '%', '%', '%', 'Bb7', '%', 'F7', '%', 'C7', 'Bb7', 'F7', 'C7'] },
      { name: 'Chorus 2', bars: ['F7', 'Bb7', 'F7', 'F7', 'Bb7', 'Bb7', 'F7', 'Dm7', 'Gm7', 'C7', 'F7 Dm7', 'Gm7 C7'] },
      { name: 'Chorus 3', like: 'Chorus 1' },
      { name: 'Ending', bars: ['F7', 'Bb7', 'F7 C7', 'F7'] },
    ],
    versions: houseVersions(88, 4, {
      easy: 'Twelve bars: four of F, two of B♭, two of F, then C, B♭, F and C to go round again.',
      medium: 'The sevenths become triads here; the twelve-bar shape stays.',
      hard: 'Every chord is a seventh chord: feel the E♭ of F7 fall to the D of B♭7.',
    }),
  },
  {
    id: 'bridges',
    title: 'Five Bridges',
    artist: HOUSE_BAND,
    key: 'C',
    keyName: 'C major, through G, D, A and E major and back',
    bpm: 84,
    beats: 4,
    tempoText: 'Moderately',
    sections: [
      { name: 'In C', bars: ['Dm7', 'G7', 'Cmaj7', 'Cmaj7'] },
      { name: 'In G', bars: ['Am7', 'D7', 'Gmaj7', 'Gmaj7'] },
      { name: 'In D', bars: ['Em7', 'A7', 'Dmaj7', 'Dmaj7'] },
      { name: 'In A', bars: ['Bm7', 'E7', 'Amaj7', 'Amaj7'] },
      { name: 'In E', bars: ['F#m7', 'B7', 'Emaj7', 'Emaj7'] },
      { name: 'Back down', bars: ['F#m7 B7', 'Emaj7', 'Bm7 E7', 'Amaj7', 'Em7 A7', 'Dmaj7', 'Am7 D7', 'Gmaj7'] },
      { name: 'Home', bars: ['Dm7 G7', 'Cmaj7', 'Dm7 G7', 'Cmaj7'] },
    ],
    versions: houseVersions(84, 4, {
      easy: 'ii–V–I in five keys: each key a fifth above the last, the same three shapes moving with it.',
      medium: 'Coming back down, ii and V share a bar: two beats each.',
      hard: 'Voice-led, each ii–V–I moves by a step or less: listen for the seventh falling into the next chord.',
    }),
  },
  {
    id: 'kites',
    title: 'Kite Season',
    artist: HOUSE_BAND,
    key: 'D',
    keyName: 'D major (two sharps)',
    bpm: 96,
    beats: 4,
    tempoText: 'Brightly',
    sections: [
      { name: 'Intro', bars: ['D', 'A', 'Bm', 'G'] },
      { name: 'Verse 1', bars: ['D', 'A', 'Bm', 'G', 'D', 'A', 'Bm', 'G'] },
      { name: 'Chorus', bars: ['D A', 'Bm G', 'D A', 'Bm G', 'Em', 'G', 'A', '%'] },
      { name: 'Verse 2', like: 'Verse 1' },
      { name: 'Chorus 2', like: 'Chorus' },
      { name: 'Bridge', bars: ['Bm', 'G', 'D', 'A', 'Bm', 'G', 'Em', 'A'] },
      { name: 'Final chorus', like: 'Chorus' },
      { name: 'Outro', bars: ['D', 'A', 'Bm', 'G', 'D'] },
    ],
    versions: houseVersions(96, 4, {
      easy: 'I–V–vi–IV: D, A, Bm, G, over and over. In the chorus each chord gets two beats.',
      medium: 'The bridge starts the same four chords from Bm: vi–IV–I–V.',
    }),
  },
  {
    id: 'lamplight',
    title: 'Lamplight Waltz',
    artist: HOUSE_BAND,
    key: 'G',
    keyName: 'G major (one sharp)',
    bpm: 108,
    beats: 3,
    tempoText: 'Gracefully',
    sections: [
      { name: 'Intro', bars: ['G', 'Em', 'Am', 'D7'] },
      { name: 'A', bars: ['G', '%', 'C', 'G', 'Am', 'D7', 'G', 'D7'] },
      { name: 'A2', bars: ['G', 'B7', 'Em', 'E7', 'Am', 'D7', 'G', '%'] },
      { name: 'B', bars: ['Em', 'B7', 'Em', '%', 'C', 'G', 'A7', 'D7'] },
      { name: 'A3', like: 'A2' },
      { name: 'Coda', bars: ['C', 'G', 'Am:2 D7:1', 'G'] },
    ],
    versions: houseVersions(108, 3, {
      easy: 'Three beats to the bar: count 1-2-3 and lean on the 1.',
      medium: 'B7 and E7 borrow a sharp from outside the key: D♯ and G♯.',
    }),
  },
  {
    id: 'letter',
    title: 'Winter Letter',
    artist: HOUSE_BAND,
    key: 'G',
    keyName: 'E minor (one sharp)',
    bpm: 66,
    beats: 4,
    tempoText: 'Slowly, with feeling',
    sections: [
      { name: 'Intro', bars: ['Em', 'C', 'Am', 'B7'] },
      { name: 'Verse 1', bars: ['Em', 'D', 'C', 'B7', 'Em', 'Am', 'C B7', 'Em'] },
      { name: 'Chorus', bars: ['C', 'D', 'G', 'Em', 'Am', 'B7', 'Em', '%'] },
      { name: 'Verse 2', like: 'Verse 1' },
      { name: 'Chorus 2', like: 'Chorus' },
      { name: 'Bridge', bars: ['Am', 'Em', 'Am', 'B', 'C', 'G', 'Am', 'B7'] },
      { name: 'Final chorus', like: 'Chorus' },
      { name: 'Outro', bars: ['Am', 'B7', 'Em'] },
    ],
    versions: houseVersions(66, 4, {
      easy: 'E minor: its dominant is B major, whose D♯ leads home to E.',
      hard: 'Am, B7, Em: iv, V, i. In B7 the D♯ is the leading note that pulls up to E.',
    }),
  },
  {
    id: 'tidewater',
    title: 'Tidewater in Five',
    artist: HOUSE_BAND,
    key: 'D',
    keyName: 'B minor (two sharps)',
    bpm: 84,
    beats: 5,
    tempoText: 'Flowing',
    sections: [
      { name: 'Intro', bars: ['Bm', 'Bm:3 A:2'] },
      { name: 'A', bars: ['Bm:3 A:2', 'G:3 A:2', 'Bm:3 F#m:2', 'Em:3 F#7:2'] },
      { name: 'A2', like: 'A' },
      { name: 'B', bars: ['G', 'D:3 A:2', 'Em:3 G:2', 'F#7', 'G', 'D:3 A:2', 'Em:3 F#7:2', 'Bm'] },
      { name: 'A3', like: 'A' },
      { name: 'Outro', bars: ['G:3 F#7:2', 'Bm'] },
    ],
    versions: houseVersions(84, 5, {
      easy: 'Five beats to the bar, counted 1-2-3-4-5 and felt as 3 + 2: most bars change chord on beat 4.',
    }),
  },
  {
    id: 'causeway',
    title: 'Causeway Morning',
    artist: HOUSE_BAND,
    key: 'C',
    bpm: 76,
    beats: 4,
    tempoText: 'Gently',
    sections: [
      { name: 'Intro', bars: ['Csus2', 'C', 'Fsus2', 'F'] },
      { name: 'Verse 1', bars: ['C', 'G/B', 'Am', 'Am/G', 'F', 'C/E', 'Dm7', 'Gsus4:2 G:2'] },
      { name: 'Chorus', bars: ['F', 'G/F', 'Em7', 'Am', 'Dm7', 'C/E', 'F', 'F/G'] },
      { name: 'Verse 2', like: 'Verse 1' },
      { name: 'Chorus 2', like: 'Chorus' },
      { name: 'Bridge', bars: ['Am7', 'Fadd9', 'C/E', 'G', 'Am7', 'Fadd9', 'Gsus4', 'G'] },
      { name: 'Last chorus', like: 'Chorus' },
      { name: 'Outro', bars: ['Fadd9', 'G7sus4 G7', 'Csus2', 'Cadd9'] },
    ],
    versions: houseVersions(76, 4, {
      easy: 'Easy plays every chord over its root; from Medium on the left hand takes the slash basses and walks down C, B, A, G, F, E.',
      medium: 'Slash chords keep their bass: G/B is a G chord over B. Sus chords keep their 2nd or 4th.',
      hard: 'Sus chords hold a 2nd or 4th in place of the 3rd; add9 puts the 9th on top of a whole triad, a stretch of a ninth.',
    }),
  },
  {
    id: 'tram',
    title: 'The Last Tram',
    artist: HOUSE_BAND,
    key: 'Eb',
    keyName: 'E♭ major (three flats)',
    bpm: 72,
    beats: 4,
    tempoText: 'Smoothly',
    sections: [
      { name: 'Intro', bars: ['Ebmaj7', 'Cm7', 'Fm7', 'Bb7'] },
      { name: 'A', bars: ['Ebmaj7', 'Cm7', 'Fm7', 'Bb7', 'Gm7', 'C7', 'Fm7', 'Bb7'] },
      { name: 'A2', bars: ['Ebmaj7', 'Eb7', 'Abmaj7', 'Ab7', 'Gm7 C7', 'Fm7 Bb7', 'Ebmaj7', '%'] },
      { name: 'B', bars: ['Gm7', 'C7', 'Fm7', '%', 'Bbm7', 'Eb7', 'Abmaj7', 'Fm7 Bb7'] },
      { name: 'A3', like: 'A2' },
      { name: 'Outro', bars: ['Abmaj7', 'Bb7', 'Ebmaj7'] },
    ],
    versions: houseVersions(72, 4, {
      easy: 'Every chord here is a seventh chord; Easy and Medium play their triads.',
      hard: 'Three kinds of seventh: maj7, m7 and dominant 7. E♭7 and A♭7 lean down a fifth, into A♭maj7 and the Gm7 that follows.',
      recorded: 'Each broken chord climbs through all four notes of the seventh.',
    }),
  },
]);
