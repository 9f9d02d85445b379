// `OrvelAPI`: the fixed mapping of the web interface's native calls to IPC commands and their argument names.
import { invoke, safeInvoke, toBytes, type ByteValues } from './invoke';
import { isOrvel } from './platform';
import { windowCommands } from './windowCommands';

interface MessageOptions {
  message: string;
  title?: string;
  type?: string;
}

export interface LocaleTexts {
  touchBlocking?: string;
  keyboardBlocking?: string;
  touchKeyboardBlocking?: string;
  focusBlocking?: string;
  touchFocusBlocking?: string;
  keyboardFocusBlocking?: string;
  touchKeyboardFocusBlocking?: string;
  aiFocusLabel?: string;
}

interface InputBlockerOptions {
  blockTouch: boolean;
  blockMouse: boolean;
  blockKeyboard: boolean;
  focusMode?: boolean;
  lockScreen?: boolean;
  localeTexts?: LocaleTexts;
}

export interface AppInfo {
  name: string;
  version: string;
  orvel_version: string;
  debug: boolean;
}

const system = {
  getSystemInfo: () => invoke('get_system_info'),
  getAppInfo: () => invoke<AppInfo>('get_app_info'),
  getAppPaths: () => invoke('get_app_paths'),
  getPath: (name: string) => invoke<string>('get_path', { name }),
  restart: () => invoke('restart_app'),
  startUpdateRelaunchWatcher: () => invoke('start_update_relaunch_watcher'),
  quit: () => invoke('quit_app'),
  confirmQuit: () => invoke('confirm_quit'),
  beginQuitShutdown: () => invoke('begin_quit_shutdown'),
  acknowledgeQuitConfirmation: () => invoke('acknowledge_quit_confirmation'),
  cancelQuit: () => invoke('cancel_quit'),
  getEnvVar: (name: string) => invoke<string | null>('get_env_var', { name }),
  getPlatform: () => invoke<string>('get_platform'),
  getArch: () => invoke<string>('get_arch'),
  getCurrentDir: () => invoke<string>('get_current_dir'),
};

const shell = {
  openExternal: (url: string) => invoke('shell_open_external', { url }),
  openPath: (path: string) => invoke('shell_open_path', { path }),
  showItemInFolder: (path: string) => invoke('shell_show_item_in_folder', { path }),
};

const fs = {
  exists: (path: string) => invoke<boolean>('file_exists', { path }),
  getInfo: (path: string) => invoke('get_file_info', { path }),
  createDir: (path: string, recursive = true) => invoke('create_dir', { path, recursive }),
  removeFile: (path: string) => invoke('remove_file', { path }),
  removeDir: (path: string, recursive = false) => invoke('remove_dir', { path, recursive }),
  copyFile: (src: string, dest: string) => invoke('copy_file', { src, dest }),
  rename: (src: string, dest: string) => invoke('rename_path', { src, dest }),
  readDir: (path: string) => invoke<string[]>('read_dir', { path }),
  readTextFile: (path: string) => invoke<string>('read_text_file', { path }),
  readBinaryFile: (path: string) => invoke<number[]>('read_binary_file', { path }),
  writeTextFile: (path: string, content: string) => invoke('write_text_file', { path, content }),
  writeBinaryFile: (path: string, content: ByteValues) =>
    invoke('write_binary_file', { path, content: toBytes(content) }),
};

const dialog = {
  message: (options: MessageOptions) => invoke('show_message_box', { options }),
  confirm: (options: MessageOptions) => invoke<boolean>('show_confirm_dialog', { options }),
  info: (message: string, title?: string) => invoke('show_message_box', { options: { message, title, type: 'info' } }),
  warning: (message: string, title?: string) =>
    invoke('show_message_box', { options: { message, title, type: 'warning' } }),
  error: (message: string, title?: string) =>
    invoke('show_message_box', { options: { message, title, type: 'error' } }),
  ask: (message: string, title?: string) => invoke<boolean>('show_confirm_dialog', { options: { message, title } }),
};

const inputBlocker = {
  enable: (options: InputBlockerOptions) =>
    invoke('input_blocker_enable', {
      blockTouch: options.blockTouch,
      blockMouse: options.blockMouse,
      blockKeyboard: options.blockKeyboard,
      focusMode: options.focusMode ?? false,
      lockScreen: options.lockScreen ?? false,
      localeTexts: options.localeTexts,
    }),
  disable: () => invoke('input_blocker_disable'),
  isBlocked: () => invoke<boolean>('input_blocker_is_blocked'),
  updateOptions: (options: InputBlockerOptions) =>
    invoke('input_blocker_update_options', options as unknown as Record<string, unknown>),
};

const deviceStatus = {
  getStatus: () => invoke('device_status_get_status'),
  getBatteryStatus: () => invoke('device_status_get_battery'),
  getRunningApps: () => invoke<string[]>('device_status_get_running_apps'),
  getForegroundApp: () => invoke<string>('device_status_get_foreground_app'),
  getForegroundAppInfo: () => invoke('device_status_get_foreground_app_info'),
};

export const OrvelAPI = {
  invoke,
  safeInvoke,
  system,
  shell,
  fs,
  dialog,
  inputBlocker,
  deviceStatus,
  window: windowCommands,
  greet: (name: string) => invoke<string>('greet', { name }),
  isOrvel,
};
