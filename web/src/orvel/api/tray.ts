// Tray icons: this shell offers none; each call is refused by the shell with its text.

import { invoke } from './core';

export class TrayIcon {
  static async new(options: unknown = {}): Promise<TrayIcon> {
    await invoke('plugin:tray|new', { options });
    return new TrayIcon();
  }
  static async getById(id: string): Promise<TrayIcon | null> {
    await invoke('plugin:tray|get_by_id', { id });
    return null;
  }
}
