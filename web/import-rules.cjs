// The page's import rules, checked by dependency-cruiser in the test command:
// no module imports one that imports it back, and each folder of web/src
// imports only its own and lower folders. From the floor up:
//
//   core  →  views  →  songs  →  pieces  →  score  →  practice  →  drills | playalong  →  app
//
// (songs and pieces do not need views, and drills and the play-along never import
// each other: the practice menus and summary reach them through their registration.)
//
//   npx depcruise --config web/import-rules.cjs web/src
const room = (name) => `^web/src/${name}/`;
const rooms = (...names) => `^web/src/(${names.join('|')})/`;

const layer = (name, above, comment) => ({
  name: `${name}-imports-no-higher-room`,
  comment,
  severity: 'error',
  from: { path: room(name) },
  to: { path: rooms(...above) },
});

module.exports = {
  forbidden: [
    {
      name: 'no-circular',
      comment: 'A module never imports one that imports it back, directly or round a loop.',
      severity: 'error',
      from: {},
      to: { circular: true },
    },
    layer('core', ['views', 'songs', 'pieces', 'score', 'practice', 'drills', 'playalong', 'app'],
      'State, storage, theory, levels and sound know nothing of the page above them.'),
    layer('views', ['songs', 'pieces', 'score', 'practice', 'drills', 'playalong', 'app'],
      'The drill staff, keyboard, feedback line and progress chart draw what they are given.'),
    layer('songs', ['views', 'pieces', 'score', 'practice', 'drills', 'playalong', 'app'],
      'Charts, compilation, clock, judging and guide compute; they draw nothing.'),
    layer('pieces', ['views', 'score', 'practice', 'drills', 'playalong', 'app'],
      'Reading scores and turning them into songs is pure: no page, no drawing.'),
    layer('score', ['practice', 'drills', 'playalong', 'app'],
      'The score never imports the play-along or the drills.'),
    layer('practice', ['drills', 'playalong', 'app'],
      'The menus and summary reach the drills and the play-along only through their registration.'),
    layer('drills', ['playalong', 'app'], 'The drills never import the play-along.'),
    layer('playalong', ['drills', 'app'], 'The play-along never imports the drills.'),
    {
      name: 'no-unresolvable',
      comment: 'Every import names a file that exists.',
      severity: 'error',
      from: {},
      to: { couldNotResolve: true },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    includeOnly: '^web/src/',
  },
};
