// Layers of the web interface, lowest first. A module imports only its own layer and those below it; tests may
// reach across (they assemble the layers) but still form no cycle.
const layers = [
  ['orvel'],
  ['i18n', 'theme'],
  ['services'],
  ['screenshare', 'browser'],
  ['hooks', 'providers'],
  ['ui'],
  ['screens'],
  ['app'],
  ['bootstrap', 'pages'],
];

const test = '\\.test\\.tsx?$';
const dirs = (names) => `^src/(${names.join('|')})/`;

const upward = layers.slice(0, -1).map((own, rank) => ({
  name: `layer-${own.join('-')}`,
  comment: `${own.join(' and ')} may import only ${layers
    .slice(0, rank + 1)
    .flat()
    .join(', ')}`,
  severity: 'error',
  from: { path: dirs(own), pathNot: test },
  to: { path: dirs(layers.slice(rank + 1).flat()) },
}));

// Type-only cycles still to be taken apart, in the share modules being wired into the page right now: the WebRTC
// service's collaborators and their ports.
const knownTypeCycles = [
  '^src/screenshare/orvel-webrtc/(serviceDeps|signalingPort|collaborators|studentShareReceive)\\.ts$',
  '^src/screenshare/orvel-webrtc/(signalingRoutes|roomPoll|captureStop)\\.ts$',
];

module.exports = {
  forbidden: [
    {
      name: 'no-circular',
      comment: 'a cycle ties its modules into one unit: none of them can be loaded, tested or moved alone',
      severity: 'error',
      from: {},
      to: { circular: true, viaOnly: { dependencyTypesNot: ['type-only'] } },
    },
    {
      name: 'no-circular-types',
      comment:
        'a cycle through type imports still ties its modules together: the shared types want a module of their own',
      severity: 'error',
      from: { pathNot: knownTypeCycles },
      to: { circular: true },
    },
    ...upward,
    {
      name: 'testing-only-in-tests',
      comment: 'testing/ holds fakes and harnesses for tests; production code never loads them',
      severity: 'error',
      from: { path: '^src/', pathNot: [test, '^src/testing/'] },
      to: { path: '^src/testing/' },
    },
    {
      name: 'no-react-below-hooks',
      comment: 'services/, screenshare/ and browser/ are plain TypeScript; their React glue lives in hooks/, providers/ and ui/',
      severity: 'error',
      from: { path: dirs(['orvel', 'i18n', 'theme', 'services', 'screenshare', 'browser']) },
      to: { path: 'node_modules/(react|react-dom|@testing-library/react)/' },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: '(^|/)node_modules/' },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    enhancedResolveOptions: { extensions: ['.ts', '.tsx', '.js', '.json'] },
    reporterOptions: { text: { highlightFocused: true } },
  },
};
