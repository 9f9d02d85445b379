// The plugins' page API: what scripts 2 to 9 install on `__ORVEL__`, and what the web code imports directly.

import * as clipboardManager from './clipboardManager';
import * as dialog from './dialog';
import * as fs from './fs';
import * as globalShortcut from './globalShortcut';
import * as http from './http';
import * as notification from './notification';
import * as shell from './shell';
import * as updater from './updater';

export { clipboardManager, dialog, fs, globalShortcut, http, notification, shell, updater };
export { installPlugin } from './install';

// In the order the shell injects them.
export const pluginApis: readonly (readonly [string, object])[] = [
  ['clipboardManager', clipboardManager],
  ['dialog', dialog],
  ['fs', fs],
  ['globalShortcut', globalShortcut],
  ['http', http],
  ['notification', notification],
  ['shell', shell],
  ['updater', updater],
];
