// Opens web and mail links and existing files or folders in the desktop's default program. Starting programs
// (`openWith`, executables, launchers) is refused by the shell.

import { invoke } from '../core';

export function open(path: string, openWith?: string): Promise<void> {
  return invoke('plugin:shell|open', { path, with: openWith });
}
