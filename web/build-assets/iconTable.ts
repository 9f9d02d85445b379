// The icon table: every icon the pages name, the open icon it is drawn from (lucide-static, ISC licence) chosen by
// what the icon means where it is used, and the colour of each variant. A name's trailing parts pick the variant:
// "-w" white (on dark bars), "-d" dark, "-a" accent, "-h" hover, "-red" and "-blue"/"-bl" the signal colours,
// "-s" selected (filled). Names that no open icon fits are drawn by our own code (`drawn`).

// The palette the variants use; the accent is the brand's primary colour.
export const COLOURS = {
  plain: '#5C5C66',
  white: '#FFFFFF',
  dark: '#242424',
  accent: '#6B4EFF',
  hover: '#5940D9',
  whiteHover: '#DCD4FF',
  accentOnWhite: '#8B73FF',
  red: '#FF647B',
  blue: '#3B82F6',
  black: '#111111',
  star: '#FFC530',
  peach: '#FF9E7A',
} as const;

// Variant (the chain of trailing parts after the base name) → colour.
export const VARIANT_COLOURS: Readonly<Record<string, string>> = {
  '': COLOURS.plain,
  w: COLOURS.white,
  d: COLOURS.dark,
  a: COLOURS.accent,
  h: COLOURS.hover,
  'w-h': COLOURS.whiteHover,
  'a-w': COLOURS.accentOnWhite,
  red: COLOURS.red,
  blue: COLOURS.blue,
  bl: COLOURS.black,
  s: COLOURS.star,
};

export const VARIANT_PARTS: readonly string[] = ['w', 'd', 'a', 'h', 'red', 'blue', 'bl', 's'];

// Drawings of our own (see drawings.ts).
export type Drawing =
  | 'watch-base'
  | 'watch-hour-hand'
  | 'watch-hour-point'
  | 'watch-minute-hand'
  | 'watch-second-hand'
  | 'monogram-g'
  | 'monogram-n'
  | 'code-host'
  | 'video-site'
  | 'rectangle'
  | 'spinner';

export type IconSource = { lucide: string; filled?: boolean; colour?: string } | { drawn: Drawing; colour?: string };

// Base name → source. `colour` fixes a colour that the name itself carries (for example "plus-peach-4").
export const ICON_SOURCES: Readonly<Record<string, IconSource>> = {
  // Actions
  add: { lucide: 'plus' },
  plus: { lucide: 'plus' },
  'plus-peach-4': { lucide: 'plus', colour: COLOURS.peach },
  'circle-plus': { lucide: 'circle-plus' },
  minus: { lucide: 'minus' },
  close: { lucide: 'x' },
  'close-file': { lucide: 'file-x' },
  'close-full': { lucide: 'x' },
  check: { lucide: 'check' },
  delete: { lucide: 'trash-2' },
  trash: { lucide: 'trash-2' },
  download: { lucide: 'download' },
  'edit-box': { lucide: 'square-pen' },
  refresh: { lucide: 'rotate-cw' },
  reset: { lucide: 'rotate-ccw' },
  redo: { lucide: 'redo-2' },
  undo: { lucide: 'undo-2' },
  search: { lucide: 'search' },
  more: { lucide: 'ellipsis' },
  menu: { lucide: 'menu' },
  'drag-handle': { lucide: 'grip-vertical' },
  'side-grabber': { lucide: 'grip-vertical' },
  fit: { lucide: 'scan' },
  maximize: { lucide: 'maximize' },
  minimize: { lucide: 'minimize-2' },
  'zoom-in': { lucide: 'zoom-in' },
  'zoom-out': { lucide: 'zoom-out' },
  'qr-code': { lucide: 'qr-code' },
  history: { lucide: 'history' },
  dice: { lucide: 'dices' },
  trans: { lucide: 'languages' },
  'info-circle': { lucide: 'info' },
  info: { lucide: 'info' },
  setting: { lucide: 'settings' },
  gear: { lucide: 'settings' },
  lock: { lucide: 'lock' },
  unlock: { lucide: 'lock-open' },
  'log-out': { lucide: 'log-out' },
  exit: { lucide: 'door-open' },
  'exit-arrow': { lucide: 'log-out' },
  kick: { lucide: 'user-x' },
  'restore-app': { lucide: 'app-window' },
  'collapse-right': { lucide: 'panel-right-close' },
  // Arrows and chevrons
  'arrow-down': { lucide: 'arrow-down' },
  'arrow-up': { lucide: 'arrow-up' },
  'arrow-left': { lucide: 'arrow-left' },
  'arrow-right': { lucide: 'arrow-right' },
  'arrow-top': { lucide: 'arrow-up-to-line' },
  'arrow-up-fold': { lucide: 'chevrons-up' },
  'chevron-down': { lucide: 'chevron-down' },
  'chevron-left': { lucide: 'chevron-left' },
  'chevron-right': { lucide: 'chevron-right' },
  'page-next': { lucide: 'chevron-right' },
  'page-prev': { lucide: 'chevron-left' },
  // People and class
  user: { lucide: 'user' },
  'user-plus': { lucide: 'user-plus' },
  group: { lucide: 'users' },
  'my-class': { lucide: 'school' },
  school: { lucide: 'school' },
  hand: { lucide: 'hand' },
  'avatar-checkbox': { lucide: 'square-check-big' },
  'avatar-checkbox-file': { lucide: 'file-check' },
  checbox: { lucide: 'square-check' },
  teachermonitor: { lucide: 'monitor-dot' },
  'ai-focus-indicator': { lucide: 'scan-face' },
  modum: { lucide: 'layout-grid' },
  'app-launcher-9': { lucide: 'grip' },
  ranking: { lucide: 'chart-column' },
  trophy: { lucide: 'trophy' },
  poll: { lucide: 'chart-column' },
  assignment: { lucide: 'clipboard-list' },
  'assignment-download': { lucide: 'arrow-down-to-line' },
  'notebook-pen': { lucide: 'notebook-pen' },
  bell: { lucide: 'bell' },
  'bell-noticed': { lucide: 'bell-dot' },
  star: { lucide: 'star' },
  'battery-bars-0': { lucide: 'battery' },
  'battery-bars-1': { lucide: 'battery-low' },
  'battery-bars-2': { lucide: 'battery-medium' },
  'battery-bars-3': { lucide: 'battery-full' },
  home: { lucide: 'house' },
  // Files and bookmarks
  'folder-open': { lucide: 'folder-open' },
  'folder-up': { lucide: 'folder-up' },
  'file-send': { lucide: 'send' },
  file_upload: { lucide: 'file-up' },
  'link-share': { lucide: 'link' },
  bookmark: { lucide: 'bookmark' },
  'bookmark-folder': { lucide: 'folder-heart' },
  'bookmark-favicon': { lucide: 'globe' },
  browser: { lucide: 'globe' },
  'video-file': { lucide: 'file-video-camera' },
  'video-folder': { lucide: 'folder-closed' },
  // Sharing, screens and media
  share: { lucide: 'monitor-up' },
  'share-stop': { lucide: 'monitor-x' },
  'share-launcher': { lucide: 'layout-dashboard' },
  'share-view': { lucide: 'monitor-play' },
  'screen-share': { lucide: 'monitor-up' },
  'collect-view': { lucide: 'layout-grid' },
  'collect-view-stop': { lucide: 'square' },
  live: { lucide: 'radio' },
  pip: { lucide: 'picture-in-picture-2' },
  'pip-off': { lucide: 'picture-in-picture' },
  video: { lucide: 'video' },
  'video-slider': { lucide: 'sliders-horizontal' },
  play: { lucide: 'play' },
  pause: { lucide: 'pause' },
  stop: { lucide: 'square' },
  mute: { lucide: 'volume-x' },
  volume: { lucide: 'volume-2' },
  eye: { lucide: 'eye' },
  'eye-off': { lucide: 'eye-off' },
  cursor: { lucide: 'mouse-pointer-2' },
  'tab-icon-cursor': { lucide: 'mouse-pointer-2' },
  'tab-icon-share-view': { lucide: 'monitor-play' },
  'tab-icon-video': { lucide: 'video' },
  'tab-icon-whiteboard': { lucide: 'presentation' },
  // Timer and stopwatch
  timer: { lucide: 'timer' },
  'on-timer': { lucide: 'timer' },
  'timer-reset': { lucide: 'timer-reset' },
  stopwatch: { lucide: 'alarm-clock' },
  'stop-watch': { lucide: 'alarm-clock' },
  'on-stopwatch': { lucide: 'alarm-clock' },
  // Whiteboard and drawing
  whiteboard: { lucide: 'presentation' },
  pen: { lucide: 'pen' },
  'whiteboard-pen': { lucide: 'pencil' },
  'whiteboard-cursor': { lucide: 'mouse-pointer-2' },
  'whiteboard-draw': { lucide: 'pencil-line' },
  'whiteboard-eraser': { lucide: 'eraser' },
  'whiteboard-folder': { lucide: 'folder-open' },
  'whiteboard-hand': { lucide: 'hand-grab' },
  'whiteboard-highliter': { lucide: 'highlighter' },
  'whiteboard-image': { lucide: 'image' },
  'whiteboard-left-close': { lucide: 'panel-left-close' },
  'whiteboard-right-close': { lucide: 'panel-right-close' },
  'whiteboard-more': { lucide: 'ellipsis-vertical' },
  // Weather and air quality
  'air-good': { lucide: 'smile' },
  'air-moderate': { lucide: 'meh' },
  'air-bed': { lucide: 'frown' },
  cloud: { lucide: 'cloud' },
  'cloud-fog': { lucide: 'cloud-fog' },
  'cloud-lightning': { lucide: 'cloud-lightning' },
  'rain-shower': { lucide: 'cloud-rain-wind' },
  snowflake: { lucide: 'snowflake' },
  'sun-cloud': { lucide: 'cloud-sun' },
  sun: { lucide: 'sun' },
  umbrella: { lucide: 'umbrella' },
  wind: { lucide: 'wind' },
  // Sites the bookmark bar offers: plain marks of our own, no vendor artwork.
  google: { drawn: 'monogram-g' },
  naver: { drawn: 'monogram-n' },
  github: { drawn: 'code-host' },
  youtube: { drawn: 'video-site' },
  // The stopwatch face, in parts the stopwatch page rotates.
  'watch-base': { drawn: 'watch-base' },
  'watch-hour-hand': { drawn: 'watch-hour-hand' },
  'watch-hour-point': { drawn: 'watch-hour-point' },
  'watch-minute-hand': { drawn: 'watch-minute-hand' },
  'watch-second-hand': { drawn: 'watch-second-hand' },
};

// The two files without a size.
export const UNSIZED_ICONS: Readonly<Record<string, IconSource>> = {
  'Rectangle 23': { drawn: 'rectangle' },
  Spinner: { drawn: 'spinner' },
};

// Illustrations of empty and waiting states: a soft panel with large open icons on it.
export const SKELETONS: Readonly<Record<string, readonly string[]>> = {
  coding: ['laptop', 'code-xml'],
  'coming-soon': ['hourglass'],
  'drawing-ipad': ['tablet', 'pencil'],
  'get-inspired': ['lightbulb'],
  loading: ['loader-circle'],
  'office-desk': ['lamp-desk', 'laptop'],
  searching: ['search-check'],
  'video-conference': ['monitor', 'video'],
  welcome: ['hand-heart'],
  'work-from-home': ['house-wifi', 'laptop'],
};

// Every icon the pages name, by size in pixels: "/assets/icon/<size>-<name>.svg".
export const ICON_SIZES = {
  12: [
    'avatar-checkbox', 'browser-w', 'close-a', 'close-w', 'close', 'cursor-w', 'minus-a', 'minus-d', 'minus-w',
    'pen-w', 'plus-a', 'plus-d', 'plus-w', 'refresh', 'share-view-w', 'video-w',
  ],
  16: [
    'avatar-checkbox-a', 'avatar-checkbox-file-a', 'battery-bars-0', 'battery-bars-1', 'battery-bars-2',
    'battery-bars-3', 'browser-w', 'check', 'close-a', 'close-w', 'close', 'cursor-w', 'download', 'minus-a',
    'minus-d', 'minus-w', 'pen-w', 'plus-a', 'plus-d', 'plus-peach-4', 'plus-w', 'ranking', 'share-view-w', 'trophy',
    'video-w',
  ],
  20: [
    'arrow-down-a-w', 'arrow-down-a', 'arrow-down', 'arrow-up-a-w', 'arrow-up-a', 'arrow-up', 'assignment-download',
    'assignment', 'avatar-checkbox-a', 'chevron-down', 'chevron-left-d', 'chevron-left', 'chevron-right-d',
    'chevron-right', 'close-d', 'close-file', 'close', 'delete', 'more-w', 'more', 'search', 'user-plus',
    'whiteboard-pen-w',
  ],
  24: [
    'arrow-left-d', 'arrow-left-w', 'arrow-left', 'arrow-right-d', 'arrow-right-w', 'arrow-right', 'assignment-d',
    'assignment', 'bookmark-d', 'bookmark-folder-d', 'bookmark-folder-w', 'bookmark-folder', 'bookmark-w', 'bookmark',
    'checbox-a', 'checbox', 'chevron-left-d', 'chevron-left-w', 'chevron-left', 'chevron-right-d', 'chevron-right-w',
    'chevron-right', 'circle-plus-d', 'circle-plus-w', 'circle-plus', 'close-d', 'close-w', 'close',
    'collapse-right-d', 'collapse-right-w', 'dice-d', 'dice-w', 'download-d', 'download-w', 'download', 'drag-handle',
    'edit-box', 'eye-d', 'eye-off-d', 'eye-off-red', 'eye-off-w', 'eye-w', 'fit-d', 'fit-w', 'fit', 'folder-open-d',
    'folder-open-w', 'folder-open', 'github', 'google', 'group-d', 'group-w', 'group', 'history-d', 'history-w',
    'home-d', 'home-w', 'home', 'info-circle', 'kick-d', 'kick-red', 'kick-w', 'maximize-d', 'maximize-w', 'maximize',
    'minus-d', 'minus-w', 'minus', 'more-d', 'more-w', 'more', 'mute-d', 'mute-w', 'mute', 'naver', 'pause', 'pip-d',
    'pip-off-w', 'pip-w', 'pip', 'play-d', 'play-w', 'play', 'plus-d', 'plus-w', 'plus', 'qr-code', 'redo-d',
    'redo-w', 'redo', 'refresh-d', 'refresh-w', 'refresh', 'screen-share-a', 'screen-share-d', 'screen-share-w',
    'screen-share', 'search-d', 'search-w', 'search', 'share-d', 'share-w', 'share', 'star-d', 'star-s', 'star-w',
    'star', 'stop', 'stopwatch-d', 'stopwatch-w', 'tab-icon-cursor', 'tab-icon-share-view', 'tab-icon-video',
    'tab-icon-whiteboard', 'timer-d', 'timer-w', 'trash-d', 'trash-w', 'trash', 'undo-d', 'undo-w', 'undo',
    'video-file-d', 'video-file-w', 'video-file', 'video-folder-d', 'video-folder-w', 'video-folder', 'volume-d',
    'volume-w', 'volume', 'whiteboard-pen-d', 'whiteboard-pen-w', 'whiteboard-pen', 'youtube', 'zoom-in-d',
    'zoom-in-w', 'zoom-in', 'zoom-out-d', 'zoom-out-w', 'zoom-out',
  ],
  28: [
    'add-d', 'add-w', 'app-launcher-9-d', 'app-launcher-9-w', 'app-launcher-9', 'arrow-top-d', 'arrow-top-w',
    'arrow-top', 'bell-d', 'bell-noticed-d', 'bell-noticed-w', 'bell-noticed', 'bell-w', 'bell', 'bookmark-d',
    'bookmark-favicon', 'bookmark-w', 'bookmark', 'browser', 'close-d', 'close-w', 'collect-view-d',
    'collect-view-stop-w', 'collect-view-stop', 'collect-view-w', 'collect-view', 'exit-arrow-d', 'exit-arrow-w',
    'eye-w', 'file-send-d', 'file-send-w', 'info-d', 'info-w', 'live-d', 'live-w', 'lock-d', 'lock-w', 'lock',
    'modum-d', 'modum-w', 'my-class-d', 'my-class-w', 'my-class', 'notebook-pen-d', 'notebook-pen-w', 'notebook-pen',
    'pen-d', 'pen-w', 'pen', 'plus-d', 'plus-w', 'plus', 'poll', 'restore-app-d', 'setting-d', 'setting-w', 'setting',
    'share-d', 'share-launcher', 'share-stop-d', 'share-stop-w', 'share-stop', 'share-w', 'share', 'teachermonitor',
    'trans', 'unlock-d', 'unlock-w', 'unlock', 'whiteboard-cursor-w', 'whiteboard-cursor', 'whiteboard-draw-w',
    'whiteboard-draw', 'whiteboard-eraser-w', 'whiteboard-eraser', 'whiteboard-folder-w', 'whiteboard-folder',
    'whiteboard-hand-w', 'whiteboard-hand', 'whiteboard-highliter-w', 'whiteboard-highliter', 'whiteboard-image-w',
    'whiteboard-image', 'whiteboard-left-close-w', 'whiteboard-left-close', 'whiteboard-more-w', 'whiteboard-more',
    'whiteboard-pen-w', 'whiteboard-pen', 'whiteboard-right-close-w', 'whiteboard-right-close',
  ],
  32: [
    'app-launcher-9-w', 'assignment-w', 'checbox-a', 'checbox', 'close-full-w-h', 'close-full-w', 'close-w',
    'file_upload-d', 'file_upload-w', 'folder-up-w', 'link-share-w', 'maximize-w-h', 'maximize-w', 'minimize-w-h',
    'minimize-w', 'notebook-pen-w', 'on-stopwatch-w', 'on-timer-w', 'stop-watch-w', 'timer-reset-w', 'timer-w',
    'video-slider',
  ],
  40: [
    'ai-focus-indicator', 'school',
  ],
  48: [
    'mute-w-h', 'mute-w', 'volume-w-h', 'volume-w',
  ],
  64: [
    'menu',
  ],
  72: [
    'arrow-up-fold-w', 'close-w', 'exit-w', 'exit', 'gear-w', 'home-bl', 'home-w', 'home', 'info-blue', 'log-out-red',
    'log-out-w', 'log-out', 'pause-w-h', 'pause-w', 'play-w-h', 'play-w', 'reset-w', 'setting-w', 'stop-w-h',
    'stop-w', 'timer-w', 'user-w', 'user',
  ],
  100: [
    'browser', 'check', 'folder-open', 'hand', 'lock', 'page-next-a', 'page-next-d', 'page-next', 'page-prev-a',
    'page-prev-d', 'page-prev', 'side-grabber', 'video-folder', 'video', 'whiteboard',
  ],
  230: [
    'air-bed', 'air-good', 'air-moderate', 'cloud-fog', 'cloud-lightning', 'cloud', 'rain-shower', 'snowflake',
    'sun-cloud', 'sun', 'umbrella', 'wind',
  ],
  400: [
    'watch-base', 'watch-hour-hand', 'watch-hour-point', 'watch-minute-hand', 'watch-second-hand',
  ],
} as const satisfies Readonly<Record<number, readonly string[]>>;
