// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { failure, FakeOrvel, installFakeOrvel } from '../../testing/fakeOrvel';
import { OrvelAPI } from './orvelApi';

let fake: FakeOrvel;

beforeEach(() => {
  fake = installFakeOrvel();
});

afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
});

const blockerOptions = { blockTouch: true, blockMouse: false, blockKeyboard: true };
const localeTexts = { aiFocusLabel: 'AI Focus' };

// Every member that calls a command: how it is called, the command, and the arguments that reach the shell.
const members: [string, () => Promise<unknown>, string, unknown][] = [
  ['system.getSystemInfo', () => OrvelAPI.system.getSystemInfo(), 'get_system_info', undefined],
  ['system.getAppInfo', () => OrvelAPI.system.getAppInfo(), 'get_app_info', undefined],
  ['system.getAppPaths', () => OrvelAPI.system.getAppPaths(), 'get_app_paths', undefined],
  ['system.getPath', () => OrvelAPI.system.getPath('download'), 'get_path', { name: 'download' }],
  ['system.restart', () => OrvelAPI.system.restart(), 'restart_app', undefined],
  [
    'system.startUpdateRelaunchWatcher',
    () => OrvelAPI.system.startUpdateRelaunchWatcher(),
    'start_update_relaunch_watcher',
    undefined,
  ],
  ['system.quit', () => OrvelAPI.system.quit(), 'quit_app', undefined],
  ['system.confirmQuit', () => OrvelAPI.system.confirmQuit(), 'confirm_quit', undefined],
  ['system.beginQuitShutdown', () => OrvelAPI.system.beginQuitShutdown(), 'begin_quit_shutdown', undefined],
  [
    'system.acknowledgeQuitConfirmation',
    () => OrvelAPI.system.acknowledgeQuitConfirmation(),
    'acknowledge_quit_confirmation',
    undefined,
  ],
  ['system.cancelQuit', () => OrvelAPI.system.cancelQuit(), 'cancel_quit', undefined],
  ['system.getEnvVar', () => OrvelAPI.system.getEnvVar('HOME'), 'get_env_var', { name: 'HOME' }],
  ['system.getPlatform', () => OrvelAPI.system.getPlatform(), 'get_platform', undefined],
  ['system.getArch', () => OrvelAPI.system.getArch(), 'get_arch', undefined],
  ['system.getCurrentDir', () => OrvelAPI.system.getCurrentDir(), 'get_current_dir', undefined],
  [
    'shell.openExternal',
    () => OrvelAPI.shell.openExternal('https://example.org/'),
    'shell_open_external',
    { url: 'https://example.org/' },
  ],
  ['shell.openPath', () => OrvelAPI.shell.openPath('/tmp/a'), 'shell_open_path', { path: '/tmp/a' }],
  [
    'shell.showItemInFolder',
    () => OrvelAPI.shell.showItemInFolder('/tmp/a'),
    'shell_show_item_in_folder',
    { path: '/tmp/a' },
  ],
  ['fs.exists', () => OrvelAPI.fs.exists('/a'), 'file_exists', { path: '/a' }],
  ['fs.getInfo', () => OrvelAPI.fs.getInfo('/a'), 'get_file_info', { path: '/a' }],
  ['fs.createDir', () => OrvelAPI.fs.createDir('/d'), 'create_dir', { path: '/d', recursive: true }],
  ['fs.createDir (flat)', () => OrvelAPI.fs.createDir('/d', false), 'create_dir', { path: '/d', recursive: false }],
  ['fs.removeFile', () => OrvelAPI.fs.removeFile('/a'), 'remove_file', { path: '/a' }],
  ['fs.removeDir', () => OrvelAPI.fs.removeDir('/d'), 'remove_dir', { path: '/d', recursive: false }],
  ['fs.removeDir (recursive)', () => OrvelAPI.fs.removeDir('/d', true), 'remove_dir', { path: '/d', recursive: true }],
  ['fs.copyFile', () => OrvelAPI.fs.copyFile('/a', '/b'), 'copy_file', { src: '/a', dest: '/b' }],
  ['fs.rename', () => OrvelAPI.fs.rename('/a', '/b'), 'rename_path', { src: '/a', dest: '/b' }],
  ['fs.readDir', () => OrvelAPI.fs.readDir('/d'), 'read_dir', { path: '/d' }],
  ['fs.readTextFile', () => OrvelAPI.fs.readTextFile('/a'), 'read_text_file', { path: '/a' }],
  ['fs.readBinaryFile', () => OrvelAPI.fs.readBinaryFile('/a'), 'read_binary_file', { path: '/a' }],
  ['fs.writeTextFile', () => OrvelAPI.fs.writeTextFile('/a', 'x'), 'write_text_file', { path: '/a', content: 'x' }],
  [
    'fs.writeBinaryFile',
    () => OrvelAPI.fs.writeBinaryFile('/a', [1, 2]),
    'write_binary_file',
    { path: '/a', content: new Uint8Array([1, 2]) },
  ],
  [
    'dialog.message',
    () => OrvelAPI.dialog.message({ message: 'm', title: 't' }),
    'show_message_box',
    { options: { message: 'm', title: 't' } },
  ],
  [
    'dialog.confirm',
    () => OrvelAPI.dialog.confirm({ message: 'm' }),
    'show_confirm_dialog',
    { options: { message: 'm' } },
  ],
  [
    'dialog.info',
    () => OrvelAPI.dialog.info('m', 't'),
    'show_message_box',
    { options: { message: 'm', title: 't', type: 'info' } },
  ],
  [
    'dialog.warning',
    () => OrvelAPI.dialog.warning('m', 't'),
    'show_message_box',
    { options: { message: 'm', title: 't', type: 'warning' } },
  ],
  [
    'dialog.error',
    () => OrvelAPI.dialog.error('m', 't'),
    'show_message_box',
    { options: { message: 'm', title: 't', type: 'error' } },
  ],
  ['dialog.ask', () => OrvelAPI.dialog.ask('m', 't'), 'show_confirm_dialog', { options: { message: 'm', title: 't' } }],
  [
    'inputBlocker.enable',
    () => OrvelAPI.inputBlocker.enable({ ...blockerOptions, localeTexts }),
    'input_blocker_enable',
    { ...blockerOptions, focusMode: false, lockScreen: false, localeTexts },
  ],
  [
    'inputBlocker.enable (focus, lock)',
    () => OrvelAPI.inputBlocker.enable({ ...blockerOptions, focusMode: true, lockScreen: true }),
    'input_blocker_enable',
    { ...blockerOptions, focusMode: true, lockScreen: true, localeTexts: undefined },
  ],
  ['inputBlocker.disable', () => OrvelAPI.inputBlocker.disable(), 'input_blocker_disable', undefined],
  ['inputBlocker.isBlocked', () => OrvelAPI.inputBlocker.isBlocked(), 'input_blocker_is_blocked', undefined],
  [
    'inputBlocker.updateOptions',
    () => OrvelAPI.inputBlocker.updateOptions(blockerOptions),
    'input_blocker_update_options',
    blockerOptions,
  ],
  ['deviceStatus.getStatus', () => OrvelAPI.deviceStatus.getStatus(), 'device_status_get_status', undefined],
  [
    'deviceStatus.getBatteryStatus',
    () => OrvelAPI.deviceStatus.getBatteryStatus(),
    'device_status_get_battery',
    undefined,
  ],
  [
    'deviceStatus.getRunningApps',
    () => OrvelAPI.deviceStatus.getRunningApps(),
    'device_status_get_running_apps',
    undefined,
  ],
  [
    'deviceStatus.getForegroundApp',
    () => OrvelAPI.deviceStatus.getForegroundApp(),
    'device_status_get_foreground_app',
    undefined,
  ],
  [
    'deviceStatus.getForegroundAppInfo',
    () => OrvelAPI.deviceStatus.getForegroundAppInfo(),
    'device_status_get_foreground_app_info',
    undefined,
  ],
  ['greet', () => OrvelAPI.greet('e2e'), 'greet', { name: 'e2e' }],
  ['invoke', () => OrvelAPI.invoke('any_command', { a: 1 }), 'any_command', { a: 1 }],
  ['safeInvoke', () => OrvelAPI.safeInvoke('any_command', { a: 1 }), 'any_command', { a: 1 }],
];

describe('OrvelAPI', () => {
  it.each(members)('%s calls its command with its arguments', async (_member, call, command, args) => {
    fake.script(command, { kind: 'reply', value: 'answer' });
    await expect(call()).resolves.toBe('answer');
    expect(fake.calls).toEqual([{ command, args }]);
    // The options object of updateOptions is passed on as it is.
    if (command === 'input_blocker_update_options') expect(fake.calls[0].args).toBe(blockerOptions);
  });

  it.each(members.filter(([member]) => member !== 'safeInvoke'))(
    '%s passes a command failure on unchanged',
    async (_member, call, command) => {
      fake.script(command, failure('Path does not exist: /a'));
      await expect(call()).rejects.toBe('Path does not exist: /a');
    },
  );

  it.each(members.filter(([member]) => member !== 'safeInvoke'))(
    '%s fails with the text outside the shell',
    async (_member, call, command) => {
      fake.uninstall();
      await expect(call()).rejects.toThrow(`Orvel is not available. Cannot invoke command: ${command}`);
      expect(fake.calls).toEqual([]);
    },
  );

  it('safeInvoke logs a failure and answers null', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fake.script('broken', failure('boom'));
    await expect(OrvelAPI.safeInvoke('broken')).resolves.toBeNull();
    expect(log).toHaveBeenCalledWith('[OrvelAPI] Failed to invoke broken:', 'boom');
    fake.uninstall();
    await expect(OrvelAPI.safeInvoke('broken')).resolves.toBeNull();
  });

  it('isOrvel tells whether the shell is present', () => {
    expect(OrvelAPI.isOrvel()).toBe(true);
    fake.uninstall();
    expect(OrvelAPI.isOrvel()).toBe(false);
  });

  it('greets through the default command', async () => {
    await expect(OrvelAPI.greet('e2e')).resolves.toContain('e2e');
  });
});
