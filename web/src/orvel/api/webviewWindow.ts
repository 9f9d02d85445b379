// A new application window with its page. It settles once the shell has made it ("orvel://created") or refused it
// ("orvel://error" with the text); both reach this label's listeners in every page.

import { invoke } from './core';
import * as events from './event';
import { Window, getAllWindows, getCurrentWindow } from './window';

export interface WindowOptions {
  url?: string;
  title?: string;
  width?: number;
  height?: number;
  x?: number;
  y?: number;
  center?: boolean;
  resizable?: boolean;
  decorations?: boolean;
  transparent?: boolean;
  visible?: boolean;
  focus?: boolean;
  alwaysOnTop?: boolean;
  alwaysOnBottom?: boolean;
  skipTaskbar?: boolean;
  shadow?: boolean;
  contentProtected?: boolean;
  visibleOnAllWorkspaces?: boolean;
  dragDropEnabled?: boolean;
  devtools?: boolean;
  backgroundColor?: string;
  theme?: 'light' | 'dark';
  userAgent?: string;
  [key: string]: unknown;
}

export class WebviewWindow extends Window {
  // Resolves once the window exists; rejects with the shell's text when it was refused.
  readonly created: Promise<void>;

  constructor(label: string, options: WindowOptions = {}, skipCreation = false) {
    super(label);
    if (skipCreation) {
      this.created = Promise.resolve();
      return;
    }
    this.created = new Promise<void>((resolve, reject) => {
      // Whichever announcement comes first settles it and removes both listeners, also one whose registration is
      // answered only later.
      const settle: Array<() => void> = [];
      let settled = false;
      const done = () => {
        settled = true;
        settle.splice(0).forEach((off) => off());
      };
      const keep = (off: () => void) => (settled ? off() : settle.push(off));
      // The listeners go out before the creation, so the shell has them when it announces the result.
      const created = this.once(events.WINDOW_CREATED, () => {
        done();
        resolve();
      });
      const failed = this.once<string>(events.WEBVIEW_ERROR, (e) => {
        done();
        reject(e.payload);
      });
      created.then(keep).catch(() => {});
      failed.then(keep).catch(() => {});
      invoke('plugin:webview|create_webview_window', { label, options }).catch((error) => {
        done();
        reject(error);
      });
    });
    this.created.catch(() => {});
  }

  static async getByLabel(label: string): Promise<WebviewWindow | null> {
    const all = await getAllWindows();
    return all.some((w) => w.label === label) ? new WebviewWindow(label, {}, true) : null;
  }
  static getCurrent(): WebviewWindow {
    return new WebviewWindow(getCurrentWindow().label, {}, true);
  }
  static async getAll(): Promise<WebviewWindow[]> {
    return (await getAllWindows()).map((w) => new WebviewWindow(w.label, {}, true));
  }
}

export function getCurrentWebviewWindow(): WebviewWindow {
  return WebviewWindow.getCurrent();
}
export async function getAllWebviewWindows(): Promise<WebviewWindow[]> {
  return WebviewWindow.getAll();
}
