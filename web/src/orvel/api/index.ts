// The shell's page API, written once: imported by the web code and installed by the shell as `__ORVEL__`.

import * as app from './app';
import * as core from './core';
import * as dpi from './dpi';
import * as event from './event';
import * as image from './image';
import * as menu from './menu';
import * as mocks from './mocks';
import * as path from './path';
import * as tray from './tray';
import * as webview from './webview';
import * as webviewWindow from './webviewWindow';
import * as window from './window';

export { app, core, dpi, event, image, menu, mocks, path, tray, webview, webviewWindow, window };

const members = {
  core,
  app,
  dpi,
  event,
  image,
  menu,
  mocks,
  path,
  tray,
  webview,
  webviewWindow,
  window,
};

// Its members cannot be replaced, but the plugins' scripts add theirs (plugins/install.ts).
export const orvelApi = Object.defineProperties(
  {},
  Object.fromEntries(Object.entries(members).map(([name, value]) => [name, { value, enumerable: true }])),
) as typeof members;
