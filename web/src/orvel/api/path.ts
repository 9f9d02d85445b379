// Folders and path helpers. The application's folders are the ones the file-system scope admits.

import { invoke } from './core';

const folder = (directory: string) => () => invoke<string>('plugin:path|resolve_directory', { directory });

export const appConfigDir = folder('AppConfig');
export const appDataDir = folder('AppData');
export const appLocalDataDir = folder('AppLocalData');
export const appCacheDir = folder('AppCache');
export const appLogDir = folder('AppLog');
export const homeDir = folder('Home');
export const desktopDir = folder('Desktop');
export const documentDir = folder('Document');
export const downloadDir = folder('Download');
export const tempDir = folder('Temp');

export function resolveResource(directory: string, path: string): Promise<string> {
  return invoke('plugin:path|resolve_directory', { directory, path });
}
export const sep = () => '/';
export const delimiter = () => ':';
export const resolve = (...paths: string[]) => invoke<string>('plugin:path|resolve', { paths });
export const normalize = (path: string) => invoke<string>('plugin:path|normalize', { path });
export const join = (...paths: string[]) => invoke<string>('plugin:path|join', { paths });
export const dirname = (path: string) => invoke<string>('plugin:path|dirname', { path });
export const extname = (path: string) => invoke<string>('plugin:path|extname', { path });
export const basename = (path: string, ext?: string) => invoke<string>('plugin:path|basename', { path, ext });
export const isAbsolute = (path: string) => invoke<boolean>('plugin:path|is_absolute', { path });
