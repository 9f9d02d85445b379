// Global shortcuts: present for pages that test for them, but no window is granted any, so every call is refused.

import { invoke, transformCallback } from '../core';

export type ShortcutHandler = (event: { shortcut: string; id: number; state: 'Released' | 'Pressed' }) => void;

export function register(shortcuts: string | string[], handler: ShortcutHandler): Promise<void> {
  const list = Array.isArray(shortcuts) ? shortcuts : [shortcuts];
  return invoke('plugin:global-shortcut|register', {
    shortcuts: list,
    handler: transformCallback((_event, payload) => handler(payload as Parameters<ShortcutHandler>[0])),
  });
}
export function unregister(shortcuts: string | string[]): Promise<void> {
  return invoke('plugin:global-shortcut|unregister', { shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts] });
}
export const unregisterAll = () => invoke<void>('plugin:global-shortcut|unregister_all', {});
export const isRegistered = (shortcut: string) => invoke<boolean>('plugin:global-shortcut|is_registered', { shortcut });
