// Events between pages and the shell. A listener may target one window or web view label; it then hears events
// emitted to everyone and those emitted to that label.

import { invoke, transformCallback, unregisterCallback } from './core';

export interface Event<T> {
  event: string;
  id: number;
  payload: T;
}
export type EventCallback<T> = (event: Event<T>) => void;
export type UnlistenFn = () => void;
export interface Options {
  target?: string;
}

export const WINDOW_RESIZED = 'orvel://resized';
export const WINDOW_MOVED = 'orvel://moved';
export const WINDOW_CLOSE_REQUESTED = 'orvel://close-requested';
export const WINDOW_DESTROYED = 'orvel://destroyed';
export const WINDOW_FOCUS = 'orvel://focus';
export const WINDOW_BLUR = 'orvel://blur';
export const WINDOW_SCALE_FACTOR_CHANGED = 'orvel://scale-change';
export const WINDOW_CREATED = 'orvel://created';
export const WEBVIEW_CREATED = 'orvel://created';
export const WEBVIEW_ERROR = 'orvel://error';

export async function listen<T>(event: string, handler: EventCallback<T>, options: Options = {}): Promise<UnlistenFn> {
  let eventId = 0;
  const callback = transformCallback((name, payload) => handler({ event: name, id: eventId, payload: payload as T }));
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, target: options.target ?? null, handler: callback });
  } catch (error) {
    unregisterCallback(callback);
    throw error;
  }
  return () => {
    unregisterCallback(callback);
    invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}

export async function once<T>(event: string, handler: EventCallback<T>, options: Options = {}): Promise<UnlistenFn> {
  let off: UnlistenFn | null = null;
  let fired = false;
  off = await listen<T>(
    event,
    (e) => {
      if (fired) return;
      fired = true;
      off?.();
      handler(e);
    },
    options,
  );
  if (fired) off();
  return off;
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit', { event, payload: payload ?? null }).then(() => undefined);
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit_to', { target, event, payload: payload ?? null }).then(() => undefined);
}
