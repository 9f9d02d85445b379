import { describe, expect, it, vi } from 'vitest';
import { NO_LOCKS } from '../../../services/touchControl/touchControlStore';
import { thumbnailUrl } from './StudentTile';
import { RETURN_TO_APP_ID } from '../../../services/apps/appInfo';
import { RETURN_TO_APP_FAILED, runTileAction, type TileActionDeps } from './tileActions';
import {
  createScreenStatePress,
  decorate,
  isOffApp,
  quickMenuItems,
  type QuickMenuInput,
  type StudentStatus,
} from './tileState';

const colors = { offAppBorder: 'OFF', focusModeBorder: 'FOCUS' };
const NOW = 1_000_000;
const mobile = (extra: StudentStatus): StudentStatus => ({ isPc: false, lastUpdated: NOW - 1_000, ...extra });

describe('tile decorations', () => {
  it.each([
    ['fresh screen-off status', mobile({ screenInteractive: false }), {}, { screenState: 'screen-off' }],
    [
      'status older than 15 s',
      mobile({ screenInteractive: false, lastUpdated: NOW - 15_001 }),
      {},
      { screenState: null },
    ],
    [
      'a PC never has a screen state',
      { isPc: true, screenInteractive: false, lastUpdated: NOW },
      {},
      { screenState: null },
    ],
    ['keyguard', mobile({ keyguardLocked: true }), {}, { screenState: 'keyguard-locked' }],
    [
      'lock overlay hides the screen state',
      mobile({ screenInteractive: false }),
      { lockScreen: true },
      { screenState: null, lockOverlay: true },
    ],
    [
      'permission pending without a screen state',
      mobile({ screenSharePermissionPending: true }),
      {},
      { permissionPending: true },
    ],
    [
      'permission prompt not shown over a screen state',
      mobile({ screenInteractive: false, screenSharePermissionPending: true }),
      {},
      { permissionPending: false },
    ],
    ['off-app wins over focus', { foregroundApp: 'Notepad' }, { focusMode: true }, { borderColor: 'OFF' }],
    ['focus border', { foregroundApp: 'Tovanta' }, { focusMode: true }, { borderColor: 'FOCUS' }],
    ['no border', null, {}, { borderColor: null, handRaised: false }],
    ['raised hand', { handRaised: true }, {}, { handRaised: true }],
  ])('%s', (_name, status, options, expected) => {
    expect(decorate(status as StudentStatus | null, { ...NO_LOCKS, ...options }, colors, NOW)).toMatchObject(expected);
  });

  it.each([
    ['tovanta', false],
    ['TOVANTA', false],
    ['  tovanta  ', false],
    ['', false],
    ['Chrome', true],
    ['Tovanta Helper', true],
  ])('foreground app %j off the class application: %s', (app, off) => {
    expect(isOffApp({ foregroundApp: app })).toBe(off);
  });

  it.each([
    ['Class Room', false],
    ['class_room', false],
    ['CLASS--room', false],
    ['class - _ room', false],
    ['classroom', true],
  ])('own two-word name written %j counts as the class application unless joined: off=%s', (app, off) => {
    expect(isOffApp({ foregroundApp: app }, ['Class Room'])).toBe(off);
  });
});

describe('pressing a device screen-state overlay', () => {
  it('asks first, wakes on a second press within 3 s, asks again after 3 s', () => {
    const press = createScreenStatePress();
    expect(press('screen-off', true, 0)).toEqual({ notice: 'monitoring.wakeScreenConfirm', wake: false });
    expect(press('screen-off', true, 2_999)).toEqual({ notice: null, wake: true });
    expect(press('screen-off', true, 10_000)).toEqual({ notice: 'monitoring.wakeScreenConfirm', wake: false });
    expect(press('screen-off', true, 13_000)).toEqual({ notice: 'monitoring.wakeScreenConfirm', wake: false });
    expect(press('keyguard-locked', true, 13_001)).toEqual({ notice: 'monitoring.unlockOnDevice', wake: false });
    expect(press('screen-off', false, 13_002)).toEqual({ notice: null, wake: false });
  });
});

describe('quick menu items', () => {
  const base: QuickMenuInput = {
    disconnected: false,
    screenState: null,
    options: NO_LOCKS,
    inRoom: true,
    presented: false,
    has: { presentation: false, drawing: false, groups: false },
  };
  const common = ['kick', 'lockScreen', 'focusMode', 'touchControl', 'returnToApp'];
  it.each([
    ['no screen state', {}, ['hide', 'requestRestart', ...common]],
    ['screen off', { screenState: 'screen-off' }, ['hide', 'wakeScreen', ...common]],
    [
      'screen off but locked',
      { screenState: 'screen-off', options: { ...NO_LOCKS, lockScreen: true } },
      ['hide', ...common],
    ],
    ['keyguard', { screenState: 'keyguard-locked' }, ['hide', ...common]],
    ['disconnected', { disconnected: true }, ['remove', 'requestRestart', ...common]],
    [
      'handed-in presentation, drawing and groups',
      { presented: true, has: { presentation: true, drawing: true, groups: true } },
      ['presentationEnd', 'hide', 'requestRestart', ...common, 'bidirectionalDrawing', 'addToGroup'],
    ],
    [
      'presentation only for connected students',
      { disconnected: true, has: { presentation: true, drawing: false, groups: false } },
      ['remove', 'requestRestart', ...common],
    ],
  ])('%s', (_name, input, items) => {
    expect(quickMenuItems({ ...base, ...(input as Partial<QuickMenuInput>) })).toEqual(items);
  });
});

describe('tile actions', () => {
  const deps = (over: Partial<TileActionDeps> = {}): TileActionDeps => ({
    roomId: 7,
    options: () => ({ ...NO_LOCKS, focusMode: true }),
    patch: vi.fn(async () => undefined),
    launchApp: vi.fn(async () => undefined),
    hide: vi.fn(),
    remove: vi.fn(),
    kick: vi.fn(),
    wake: vi.fn(),
    restart: vi.fn(),
    toast: vi.fn(),
    t: (key) => `t:${key}`,
    ...over,
  });

  it('toggles one student against its current options and reports a failed lock', async () => {
    const d = deps();
    await runTileAction(d, 's1', 'lockScreen');
    await runTileAction(d, 's1', 'focusMode');
    await runTileAction(d, 's1', 'touchControl');
    expect(vi.mocked(d.patch).mock.calls).toEqual([
      [7, ['s1'], { lockScreen: true }],
      [7, ['s1'], { focusMode: false }],
      [7, ['s1'], { blockTouch: true, blockMouse: true }],
    ]);
    const failing = deps({ patch: async () => Promise.reject(new Error('x')) });
    await runTileAction(failing, 's1', 'lockScreen');
    expect(failing.toast).toHaveBeenCalledWith('error', 't:touchControl.blockFailed');
  });

  it('brings the device back to this application, or says it could not', async () => {
    const d = deps();
    await runTileAction(d, 's1', 'returnToApp');
    expect(d.launchApp).toHaveBeenCalledWith(7, RETURN_TO_APP_ID, ['s1']);
    const failing = deps({ launchApp: async () => Promise.reject(new Error('timeout')) });
    await runTileAction(failing, 's1', 'returnToApp');
    expect(failing.toast).toHaveBeenCalledWith('error', RETURN_TO_APP_FAILED);
  });
});

it('thumbnail data URLs: WebP by its signature, else JPEG', () => {
  expect(thumbnailUrl('UklGRabc')).toBe('data:image/webp;base64,UklGRabc');
  expect(thumbnailUrl('/9j/abc')).toBe('data:image/jpeg;base64,/9j/abc');
  expect(thumbnailUrl('data:image/png;base64,x')).toBe('data:image/png;base64,x');
  expect(thumbnailUrl(null)).toBeNull();
});
