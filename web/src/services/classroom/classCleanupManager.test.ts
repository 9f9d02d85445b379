import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import type { ClassroomServices } from '../contracts/classroomServices';
import { createClassCleanupManager, type RunResult } from './classCleanupManager';

const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

function setup(options: { sharing?: boolean; stopAnswer?: () => Promise<boolean>; browserOpen?: boolean } = {}) {
  const clock = new FakeTimers();
  const calls: string[] = [];
  const lines: unknown[][] = [];
  const call = (name: string) => async () => void calls.push(name);
  const services: ClassroomServices = {
    realtimeMedia: { lifecycleCleanup: async ({ scope, reason }) => void calls.push(`realtime ${scope} ${reason}`) },
    screenShare: {
      isSharing: () => options.sharing ?? false,
      stopForLeave: async ({ serverOwnsStop }) => {
        calls.push(`stopForLeave ${serverOwnsStop}`);
        return options.stopAnswer ? options.stopAnswer() : true;
      },
      stopSharing: call('stopSharing'),
      clearActiveStreams: () => void calls.push('clearActiveStreams'),
      resetState: () => void calls.push('resetState'),
      cleanup: call('share cleanup'),
    },
    monitoring: {
      isMonitoring: () => true,
      stopMonitoring: call('stopMonitoring'),
      cleanup: call('monitoring cleanup'),
    },
    serviceSockets: { cleanupForRoomExit: async (reason) => void calls.push(`sockets ${reason}`) },
    drawingOverlay: {
      isOpen: () => true,
      destroy: call('overlay destroy'),
      clearSavedData: async () => {
        throw new Error('disk full');
      },
    },
    inAppBrowser: {
      stopUrlChangeListener: () => void calls.push('stop url listener'),
      isSeparateWindowOpen: () => options.browserOpen ?? false,
      closeAllTabs: call('close tabs'),
    },
  };
  const manager = createClassCleanupManager({
    timers: clock,
    services: () => services,
    touchControl: { disableBlock: call('disableBlock') },
    clearKickedFlag: call('clear kicked'),
    emitShellEvent: async (name) => void calls.push(`emit ${name}`),
    log: (...args) => void lines.push(['log', ...args]),
    warn: (...args) => void lines.push(['warn', ...args]),
    error: (...args) => void lines.push(['error', ...args]),
  });
  return { clock, calls, lines, manager };
}

// Every task records its name instead of doing its work.
function recordingTasks(manager: ReturnType<typeof setup>['manager'], names: string[], ran: string[]) {
  for (const name of names) manager.registerTask(name, async () => void ran.push(name));
}

const ALL_TASKS = [
  'webrtc-p2p',
  'webrtc-p2p-class-end',
  'webrtc-p2p-app-restart',
  'webrtc-p2p-screen-share-reset',
  'touch-control',
  'screen-share',
  'screen-share-class-end',
  'screen-share-app-restart',
  'screen-share-quick',
  'monitoring',
  'socket-services',
  'desktop-resources',
  'cache',
  'orvel-browser',
];

describe('class clean-up manager: sequences', () => {
  it.each([
    [
      'full',
      (m: ReturnType<typeof setup>['manager']) => m.performFullCleanup(),
      [
        'webrtc-p2p',
        'touch-control',
        'screen-share',
        'monitoring',
        'socket-services',
        'desktop-resources',
        'cache',
        'orvel-browser',
      ],
    ],
    [
      'quick',
      (m: ReturnType<typeof setup>['manager']) => m.performQuickCleanup(),
      ['webrtc-p2p-screen-share-reset', 'touch-control', 'screen-share-quick', 'monitoring'],
    ],
    [
      'class end',
      (m: ReturnType<typeof setup>['manager']) => m.performClassEndCleanup(),
      ['webrtc-p2p-class-end', 'touch-control', 'screen-share-class-end', 'monitoring', 'cache', 'orvel-browser'],
    ],
    [
      'application restart',
      (m: ReturnType<typeof setup>['manager']) => m.performAppRestartCleanup(),
      [
        'webrtc-p2p-app-restart',
        'touch-control',
        'screen-share-app-restart',
        'monitoring',
        'socket-services',
        'desktop-resources',
        'cache',
        'orvel-browser',
      ],
    ],
    ['app init', (m: ReturnType<typeof setup>['manager']) => m.cleanupAll({ reason: 'app_init' }), null],
  ])('%s runs its tasks in order', async (_, perform, expected) => {
    const { manager } = setup();
    const ran: string[] = [];
    recordingTasks(manager, ALL_TASKS, ran);
    await perform(manager);
    expect(ran).toEqual(
      expected ?? ['webrtc-p2p-screen-share-reset', 'touch-control', 'screen-share-quick', 'monitoring'],
    );
  });

  it('a full clean-up does the work of each task and marks the pre-leave stop', async () => {
    const { manager, calls, lines } = setup({ browserOpen: true });
    const result = await manager.performFullCleanup();
    expect(result).toMatchObject({ success: true, failed: [] });
    expect(result.cleaned).toEqual([
      'pre-leave-stop',
      'webrtc-p2p',
      'touch-control',
      'screen-share',
      'monitoring',
      'socket-services',
      'desktop-resources',
      'cache',
      'orvel-browser',
    ]);
    expect(calls).toEqual([
      'realtime room-exit room_exit',
      'disableBlock',
      'clearActiveStreams',
      'resetState',
      'share cleanup',
      'stopMonitoring',
      'monitoring cleanup',
      'sockets room_exit',
      'overlay destroy',
      'clear kicked',
      'stop url listener',
      'emit browser-window:close-all-tabs',
      'close tabs',
    ]);
    // The drawing's saved data could not be cleared: only logged.
    expect(lines.some(([level, text]) => level === 'warn' && String(text).includes('Drawing'))).toBe(true);
  });

  it('a failing task is listed as failed with its log line, and the run goes on', async () => {
    const { manager, lines } = setup();
    manager.registerTask('monitoring', async () => {
      throw new Error('socket gone');
    });
    const result = await manager.performQuickCleanup();
    expect(result).toMatchObject({
      success: false,
      cleaned: ['webrtc-p2p-screen-share-reset', 'touch-control', 'screen-share-quick'],
      failed: ['monitoring'],
    });
    expect(lines).toContainEqual(['error', '[ClassCleanupManager]  Failed: monitoring', new Error('socket gone')]);
  });

  it('a room exit 3 s after a full clean-up reports "recent-full-cleanup" and runs nothing', async () => {
    const { manager, clock, calls } = setup();
    await manager.cleanupForRoomExit();
    const before = calls.length;
    clock.advance(3_000);
    await expect(manager.cleanupForRoomExit()).resolves.toEqual({
      success: true,
      cleanedItems: ['recent-full-cleanup'],
      failedItems: [],
      duration: 0,
    });
    expect(calls).toHaveLength(before);
    clock.advance(2_000);
    expect(manager.wasRecentFullCleanup()).toBe(false);
  });
});

describe('class clean-up manager: time limit', () => {
  it('a task that never settles ends the run with "timeout" at 10 s and frees the manager', async () => {
    const { manager, clock, lines } = setup();
    manager.registerTask('monitoring', () => new Promise(() => undefined));
    let first: RunResult | null = null;
    void manager.performQuickCleanup().then((result) => (first = result));
    await flush();
    expect(manager.isCleaningUp()).toBe(true);

    clock.advance(9_999);
    await expect(manager.performClassEndCleanup()).resolves.toEqual({
      success: false,
      cleaned: [],
      failed: ['Already cleaning up'],
      duration: 0,
    });
    expect(lines).toContainEqual(['warn', '[ClassCleanupManager] Cleanup already in progress']);
    expect(first).toBeNull();

    clock.advance(1);
    await flush();
    expect(first).toEqual({
      success: false,
      cleaned: ['webrtc-p2p-screen-share-reset', 'touch-control', 'screen-share-quick'],
      failed: ['timeout'],
      duration: 10_000,
    });
    expect(manager.isCleaningUp()).toBe(false);

    manager.registerTask('monitoring', async () => undefined);
    await expect(manager.performQuickCleanup()).resolves.toMatchObject({ success: true, failed: [] });
  });

  it('a task that settles after the limit is only logged and starts no further task of its run', async () => {
    const { manager, clock, lines } = setup();
    let release: () => void = () => undefined;
    const ran: string[] = [];
    manager.registerTask('slow', () => new Promise<void>((resolve) => (release = resolve)));
    manager.registerTask('after', async () => void ran.push('after'));
    let result: RunResult | null = null;
    void manager
      .executeRegisteredTasks(['slow', 'after'], { label: 'test run', timeoutMs: 1_000 })
      .then((r) => (result = r));
    await flush();
    clock.advance(1_000);
    await flush();
    release();
    await flush();
    expect(result).toMatchObject({ cleaned: [], failed: ['timeout'] });
    expect(ran).toEqual([]);
    expect(lines).toContainEqual(['log', '[ClassCleanupManager] test run: slow finished after the time limit']);
  });
});

describe('class clean-up manager: pre-leave stop', () => {
  it('acknowledges at once when no share runs', async () => {
    const { manager, calls } = setup();
    await expect(manager.preLeaveStopAck()).resolves.toEqual({ ack: true, timedOut: false });
    expect(calls).toEqual([]);
  });

  it('concurrent callers share one stop, which times out at 2.5 s', async () => {
    const { manager, clock, calls, lines } = setup({ sharing: true, stopAnswer: () => new Promise(() => undefined) });
    const answers: unknown[] = [];
    void manager.preLeaveStopAck({ serverOwnsStop: true }).then((a) => answers.push(a));
    void manager.preLeaveStopAck().then((a) => answers.push(a));
    await flush();
    clock.advance(2_499);
    await flush();
    expect(answers).toEqual([]);
    clock.advance(1);
    await flush();
    expect(answers).toEqual([
      { ack: false, timedOut: true },
      { ack: false, timedOut: true },
    ]);
    expect(calls).toEqual(['stopForLeave true']);
    expect(lines).toContainEqual([
      'warn',
      '[ClassCleanupManager] preLeaveStopAck timed out, continuing with bounded fallback',
    ]);
  });

  it.each([
    ['a refused stop', async () => false, { cleaned: [], failed: ['pre-leave-stop'] }],
    [
      'a failing stop',
      async () => {
        throw new Error('x');
      },
      { cleaned: [], failed: ['pre-leave-stop'] },
    ],
  ])('%s goes first in the failed list of the full clean-up', async (_, stopAnswer, expected) => {
    const { manager } = setup({ sharing: true, stopAnswer });
    const result = await manager.performFullCleanup();
    expect(result.success).toBe(false);
    expect(result.failed).toEqual(expected.failed);
    expect(result.cleaned[0]).toBe('webrtc-p2p');
  });

  it('a timed-out stop puts "pre-leave-stop-timeout" first', async () => {
    const { manager, clock } = setup({ sharing: true, stopAnswer: () => new Promise(() => undefined) });
    let result: RunResult | null = null;
    void manager.performFullCleanup().then((r) => (result = r));
    await flush();
    clock.advance(2_500);
    await flush();
    expect(result!.failed).toEqual(['pre-leave-stop-timeout']);
  });
});
