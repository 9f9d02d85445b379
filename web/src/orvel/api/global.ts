// The page API as the shell injects it: this module is built into one script that runs after the shell's
// transport script in every page of the application's origin. It takes the transport that script left for it,
// installs `window.__ORVEL__` and makes `data-orvel-drag-region` elements move their window.

import { setTransport, type Transport } from './core';
import { orvelApi } from './index';
import { getCurrentWindow } from './window';

const TRANSPORT_KEY = '__ORVEL_TRANSPORT__';

type Holder = Record<string, unknown>;

// Elements marked as drag regions move the undecorated window.
function installDragRegions(): void {
  document.addEventListener(
    'mousedown',
    (e) => {
      if (e.button !== 0 || !(e.target instanceof Element)) return;
      if (!e.target.closest('[data-orvel-drag-region]')) return;
      e.preventDefault();
      getCurrentWindow()
        .startDragging()
        .catch(() => {});
    },
    true,
  );
}

// Returns whether the API was installed: only over a transport, and only once per document.
export function installPageApi(holder: Holder = window as unknown as Holder): boolean {
  const transport = holder[TRANSPORT_KEY] as Transport | undefined;
  delete holder[TRANSPORT_KEY];
  if (!transport || holder.__ORVEL__ !== undefined) return false;
  setTransport(transport);
  installDragRegions();
  Object.defineProperty(holder, '__ORVEL__', {
    value: orvelApi,
    writable: false,
    configurable: false,
    enumerable: false,
  });
  return true;
}
