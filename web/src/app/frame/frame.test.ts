import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { createAppRestartService, type AppRestartDeps } from '../../services/shell/appRestart';
import {
  createConsoleCapture,
  type ConsoleCaptureDeps,
  type EarlyRecord,
  type TelemetryRecord,
} from './consoleCapture';
import { createForwardLimiter, MAX_KEYS, normaliseConsoleMessage, promotionOf, rateLimitKey } from './consoleNormalise';
import { createSystemNotifications } from '../../services/shell/systemNotifications';

afterEach(() => vi.restoreAllMocks());

const memoryStore = (values: Record<string, unknown> = {}, { failSave = false } = {}) => ({
  values,
  getItem: async (key: string) => values[key] ?? null,
  setItem: async (key: string, value: unknown) => {
    if (failSave) return false;
    values[key] = value;
    return true;
  },
});

describe('system notifications', () => {
  function notifications(showWithRestore = vi.fn(async () => null)) {
    const sendDesktop = vi.fn(async () => null);
    const service = createSystemNotifications({
      store: memoryStore(),
      showWithRestore,
      sendDesktop,
      permission: { granted: async () => true, request: async () => true },
    });
    return { service, showWithRestore, sendDesktop };
  }

  it('three messages on one channel while minimized show the third with the count of the others', async () => {
    const { service, showWithRestore } = notifications();
    await service.initialize();
    service.setMinimized(true);
    for (const message of ['첫째', '둘째', '셋째']) await service.notify('chat', '알림', message);
    expect(showWithRestore.mock.calls.map((call) => (call as unknown[])[1])).toEqual([
      '첫째',
      '둘째 외 1건',
      '셋째 외 2건',
    ]);
    // Leaving the minimized state forgets the waiting messages; nothing shows while not minimized.
    service.setMinimized(false);
    await service.notify('chat', '알림', '넷째');
    expect(showWithRestore).toHaveBeenCalledTimes(3);
    service.setMinimized(true);
    await service.notify('chat', '알림', '다섯째');
    expect(showWithRestore.mock.calls[3]).toEqual(['알림', '다섯째']);
  });

  it('a failed native notification falls back to the desktop one; a disabled setting shows nothing', async () => {
    const { service, sendDesktop } = notifications(vi.fn(async () => Promise.reject('no toast')));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    service.setMinimized(true);
    await service.notify('a', 't', 'm');
    expect(sendDesktop).toHaveBeenCalledWith('t', 'm');
    await service.setEnabled(false);
    await service.notify('a', 't', 'm2');
    expect(sendDesktop).toHaveBeenCalledTimes(1);
  });
});

describe('console capture', () => {
  it.each([
    ['peer 3f2504e0-4f89-11d3-9a0c-0305e82c3301 left', 'peer <uuid> left'],
    ['token deadbeefcafe0123 refused', 'token <hex> refused'],
    ['retry 12 of 30', 'retry <n> of <n>'],
    ['room "A-17" closed', 'room <str> closed'],
    ["user 'kim' left", 'user <str> left'],
    ['x'.repeat(250), 'x'.repeat(200)],
  ])('normalises %s', (text, normalised) => {
    expect(normaliseConsoleMessage(text)).toBe(normalised);
  });

  it.each([
    ['Cleanup complete after timeout', null],
    ['skipping duplicate offer: timed out', null],
    ['Uncaught TypeError in renderer', 'ORVEL_CONSOLE_PROMOTED_ERROR'],
    ['join_room failed: busy', 'ORVEL_CONSOLE_PROMOTED_ERROR'],
    ['Request TIMED OUT', 'ORVEL_CONSOLE_PROMOTED_INFO'],
    ['answer-rejected by peer', 'ORVEL_CONSOLE_PROMOTED_INFO'],
    ['all good', null],
  ])('promotes %s as %s', (text, code) => {
    expect(promotionOf(text)).toBe(code);
  });

  it('the limiter keeps 500 keys and drops the oldest for the 501st', () => {
    const timers = new FakeTimers();
    const limiter = createForwardLimiter(timers.now);
    for (let i = 0; i <= MAX_KEYS; i++) expect(limiter.admit(`key-${'a'.repeat(i)}`)).toBe(0);
    expect(limiter.size()).toBe(MAX_KEYS);
    expect(limiter.has('key-')).toBe(false);
    expect(limiter.has('key-a')).toBe(true);
  });

  function harness(options: { early?: EarlyRecord[]; sessionLog?: boolean } = {}) {
    const timers = new FakeTimers();
    const printed: [string, unknown[]][] = [];
    const originals: [string, unknown[]][] = [];
    const page = Object.fromEntries(
      ['log', 'debug', 'info', 'warn', 'error'].map((level) => [
        level,
        (...args: unknown[]) => printed.push([level, args]),
      ]),
    ) as unknown as ConsoleCaptureDeps['console'];
    const invokes: [string, Record<string, unknown> | undefined][] = [];
    const failing = new Set<string>();
    const forwarded: TelemetryRecord[] = [];
    const remembered: string[] = [];
    const deps: ConsoleCaptureDeps = {
      console: page,
      originals: {
        warn: (...args) => originals.push(['warn', args]),
        error: (...args) => originals.push(['error', args]),
      },
      invoke: async (command, args) => {
        invokes.push([command, args]);
        if (failing.has(command)) throw `${command} is not an application command`;
        if (command === 'logging_get_log_path') {
          return { session_log_active: options.sessionLog ?? true, session_log_file: '/tmp/session.log' };
        }
        if (command === 'append_text_file_if_exists') return true;
        return null;
      },
      remember: (level, text) => remembered.push(`${level}:${text}`),
      forward: (record) => forwarded.push(record),
      telemetryPrinting: () => false,
      early: () => options.early ?? [],
      now: timers.now,
    };
    return {
      timers,
      page,
      printed,
      originals,
      invokes,
      failing,
      forwarded,
      remembered,
      capture: createConsoleCapture(deps),
    };
  }

  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it('forwards a warning once per minute, then once with the count of suppressed repeats', async () => {
    const h = harness();
    await h.capture.install();
    h.page.warn('retry 1 failed for room 17');
    h.page.warn('retry 2 failed for room 17');
    h.timers.advance(59_000);
    h.page.warn('retry 3 failed for room 18');
    expect(h.forwarded.map((r) => [r.code, r.extra.suppressed_count])).toEqual([['ORVEL_CONSOLE_WARN', 0]]);
    h.timers.advance(1_000);
    h.page.warn('retry 4 failed for room 19');
    expect(h.forwarded.map((r) => [r.code, r.extra.suppressed_count])).toEqual([
      ['ORVEL_CONSOLE_WARN', 0],
      ['ORVEL_CONSOLE_WARN', 2],
    ]);
    // Every line still reached the page console, the log list, the session log and the native log.
    expect(h.printed).toHaveLength(4);
    expect(h.remembered).toHaveLength(4);
    await settle();
    expect(h.invokes.filter(([c]) => c === 'logging_warn')).toHaveLength(4);
    const line = h.invokes.find(([c]) => c === 'append_text_file_if_exists')![1]!;
    expect(line.content).toMatch(
      /^\[\d{4}-\d\d-\d\dT[^\]]+Z\] \[warn\] \[orvel-renderer\] retry 1 failed for room 17\n$/,
    );
    expect(h.invokes.find(([c]) => c === 'logging_warn')![1]).toEqual({
      source: 'orvel-renderer',
      message: 'retry 1 failed for room 17',
      details: null,
    });
    expect(rateLimitKey('warn', 'orvel-renderer', 'retry 1 failed')).toBe('warn|orvel-renderer|retry <n> failed');
  });

  it('promotes other lines that read like failures, except the harmless ones', async () => {
    const h = harness();
    await h.capture.install();
    h.page.log('cleanup complete, timeout cleared');
    h.page.info('Signaling disconnected for peer');
    h.page.debug('fatal decoder state');
    expect(h.forwarded.map((r) => r.code)).toEqual(['ORVEL_CONSOLE_PROMOTED_INFO', 'ORVEL_CONSOLE_PROMOTED_ERROR']);
  });

  it('replays the early buffer in order with the early codes and the buffered time', async () => {
    const early: EarlyRecord[] = [
      {
        level: 'info',
        source: 'orvel-renderer-bootstrap',
        args: ['[ORVEL-LOG] New dev session started'],
        timestamp: '2026-03-02T08:59:58.000Z',
      },
      {
        level: 'error',
        source: 'orvel-renderer-bootstrap',
        args: ['chunk', 7, 'failed'],
        timestamp: '2026-03-02T08:59:59.000Z',
      },
      {
        level: 'warn',
        source: 'orvel-renderer-bootstrap',
        args: ['slow start'],
        timestamp: '2026-03-02T08:59:59.500Z',
      },
    ];
    const h = harness({ early });
    await h.capture.install();
    expect(h.forwarded.map((r) => [r.code, r.message, r.extra.buffered_at])).toEqual([
      ['ORVEL_EARLY_CONSOLE_ERROR', 'chunk 7 failed', '2026-03-02T08:59:59.000Z'],
      ['ORVEL_EARLY_CONSOLE_WARN', 'slow start', '2026-03-02T08:59:59.500Z'],
    ]);
    await settle();
    expect(h.invokes.filter(([c]) => c.startsWith('logging_') && c !== 'logging_get_log_path').map(([c]) => c)).toEqual(
      ['logging_info', 'logging_error', 'logging_warn'],
    );
    expect(h.invokes.find(([c]) => c === 'append_text_file_if_exists')![1]!.content).toBe(
      '[2026-03-02T08:59:58.000Z] [info] [orvel-renderer-bootstrap] [ORVEL-LOG] New dev session started\n',
    );
  });

  it('a failing native log command is reported to the original console only, and nothing is captured again', async () => {
    const h = harness();
    h.failing.add('logging_warn');
    await h.capture.install();
    h.page.warn('first warning');
    await settle();
    await settle();
    expect(h.invokes.filter(([c]) => c === 'logging_warn')).toHaveLength(1);
    expect(h.forwarded).toHaveLength(1);
    expect(h.printed).toHaveLength(1);
    expect(h.originals).toHaveLength(1);
    expect(String(h.originals[0][1][0])).toContain('logging_warn');
  });

  it('without an active session log nothing goes to the file or the native log', async () => {
    const h = harness({ sessionLog: false });
    await h.capture.install();
    h.page.error('boom failed');
    await settle();
    expect(h.invokes.map(([c]) => c)).toEqual(['logging_get_log_path']);
    expect(h.forwarded.map((r) => r.code)).toEqual(['ORVEL_CONSOLE_ERROR']);
    expect(h.capture.captureFile()).toBeNull();
  });
});

describe('restart', () => {
  function restart(overrides: Partial<AppRestartDeps> = {}) {
    const resets: string[] = [];
    const deps: AppRestartDeps = {
      platform: () => 'orvel',
      cleanup: async () => undefined,
      relaunch: async () => undefined,
      reloadPage: () => undefined,
      clearRecoveryRecord: async () => undefined,
      resetNavigation: (route) => resets.push(route),
      ...overrides,
    };
    return { service: createAppRestartService(deps), resets };
  }

  it('relaunches after the clean-up, and refuses a second restart meanwhile', async () => {
    let release: () => void = () => undefined;
    const order: string[] = [];
    const { service } = restart({
      cleanup: () => new Promise<void>((resolve) => (release = () => (order.push('cleanup'), resolve()))),
      relaunch: async () => void order.push('relaunch'),
    });
    const first = service.restart();
    expect(service.isRestartingNow()).toBe(true);
    expect(await service.restart()).toEqual({
      success: false,
      platform: 'orvel',
      method: 'soft_reset',
      error: 'Restart already in progress',
    });
    release();
    expect(await first).toEqual({ success: true, platform: 'orvel', method: 'hard_restart' });
    expect(order).toEqual(['cleanup', 'relaunch']);
    expect(service.isRestartingNow()).toBe(false);
  });

  it('a failed relaunch soft-resets to class selection; a failed soft reset is reported', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const soft = restart({ relaunch: async () => Promise.reject('no process') });
    expect(await soft.service.restart()).toEqual({
      success: true,
      platform: 'orvel',
      method: 'soft_reset',
      error: 'Hard restart failed, used soft reset: no process',
    });
    expect(soft.resets).toEqual(['ClassSelection']);
    const failed = restart({
      relaunch: async () => Promise.reject(new Error('no process')),
      clearRecoveryRecord: async () => Promise.reject(new Error('storage gone')),
    });
    expect(await failed.service.restart()).toEqual({
      success: false,
      platform: 'orvel',
      method: 'soft_reset',
      error: 'storage gone',
    });
  });
});
