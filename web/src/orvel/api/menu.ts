// Menus: this shell offers none; each call is refused by the shell with its text.

import { invoke } from './core';

export class Menu {
  static async new(options: unknown = {}): Promise<Menu> {
    await invoke('plugin:menu|new', { kind: 'Menu', options });
    return new Menu();
  }
}
