// Child web views inside a window (outside sites, no page API of their own), and each window's own page.

import { currentTransport, invoke } from './core';
import { PhysicalPosition, PhysicalSize, positionToIPC, sizeToIPC, type PositionLike, type SizeLike } from './dpi';
import * as events from './event';
import type { EventCallback, UnlistenFn } from './event';
import type { Window } from './window';

export interface WebviewOptions {
  url: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export class Webview {
  readonly created: Promise<void>;

  constructor(
    readonly window: Window,
    readonly label: string,
    options?: WebviewOptions,
  ) {
    if (!options) {
      this.created = Promise.resolve();
      return;
    }
    this.created = new Promise<void>((resolve, reject) => {
      // As for windows: the first announcement settles it and removes both listeners, also late ones.
      const offs: UnlistenFn[] = [];
      let settled = false;
      const done = () => {
        settled = true;
        offs.splice(0).forEach((off) => off());
      };
      const keep = (off: UnlistenFn) => (settled ? off() : offs.push(off));
      this.once(events.WEBVIEW_CREATED, () => (done(), resolve())).then(keep, () => {});
      this.once<string>(events.WEBVIEW_ERROR, (e) => (done(), reject(e.payload))).then(keep, () => {});
      invoke('plugin:webview|create_webview', { windowLabel: window.label, label, options }).catch((error) => {
        done();
        reject(error);
      });
    });
    this.created.catch(() => {});
  }

  static async getByLabel(label: string): Promise<Webview | null> {
    return (await getAllWebviews()).find((w) => w.label === label) ?? null;
  }

  listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
    return events.listen(event, handler, { target: this.label });
  }
  once<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
    return events.once(event, handler, { target: this.label });
  }

  private call<T = void>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:webview|${command}`, { label: this.label, ...args });
  }

  position = async () => {
    const p = await this.call<{ x: number; y: number }>('webview_position');
    return new PhysicalPosition(p.x, p.y);
  };
  size = async () => {
    const s = await this.call<{ width: number; height: number }>('webview_size');
    return new PhysicalSize(s.width, s.height);
  };
  setPosition = (position: PositionLike) => this.call('set_webview_position', { value: positionToIPC(position) });
  setSize = (size: SizeLike) => this.call('set_webview_size', { value: sizeToIPC(size) });
  setFocus = () => this.call('set_webview_focus');
  close = () => this.call('webview_close');
  reparent = (window: Window | string) =>
    this.call('reparent', { window: typeof window === 'string' ? window : window.label });
}

export function getCurrentWebview(): Webview {
  const label = currentTransport().label;
  return new Webview({ label } as Window, label);
}

export async function getAllWebviews(): Promise<Webview[]> {
  const all = await invoke<{ label: string; windowLabel: string }[]>('plugin:webview|get_all_webviews');
  return all.map((w) => new Webview({ label: w.windowLabel } as Window, w.label));
}
