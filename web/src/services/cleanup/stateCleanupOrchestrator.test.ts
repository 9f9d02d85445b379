import { describe, expect, it } from 'vitest';
import type { CleanupOptions, CleanupParticipant, CleanupResult } from '../contracts/cleanupOrchestrator';
import { FakeTimers, runOnFakeTime } from '../../testing/fakeTimers';
import { StateCleanupOrchestrator, type OrchestratorDeps } from './stateCleanupOrchestrator';

class MemoryStorage implements Storage {
  private readonly items = new Map<string, string>();
  get length() {
    return this.items.size;
  }
  key = (index: number) => [...this.items.keys()][index] ?? null;
  getItem = (key: string) => this.items.get(key) ?? null;
  setItem = (key: string, value: string) => void this.items.set(key, value);
  removeItem = (key: string) => void this.items.delete(key);
  clear = () => this.items.clear();
  keys = () => [...this.items.keys()].sort();
}

const ok = (name = 'x'): CleanupResult => ({ success: true, cleanedItems: [name], failedItems: [], duration: 0 });

interface Call {
  name: string;
  method: string;
  options: CleanupOptions | undefined;
}

// A participant that logs its calls; `behave` decides what each call returns.
function participant(name: string, calls: Call[], behave: () => Promise<CleanupResult> = async () => ok(name)) {
  const record =
    (method: string) =>
    (options?: CleanupOptions): Promise<CleanupResult> => {
      calls.push({ name, method, options });
      return behave();
    };
  return {
    cleanupForAppInit: record('cleanupForAppInit'),
    cleanupForRoomExit: record('cleanupForRoomExit'),
    cleanupAll: record('cleanupAll'),
  } satisfies CleanupParticipant;
}

function setup(options: { recoverable?: boolean | Error | 'hang' } = {}) {
  const timers = new FakeTimers();
  const storage = new MemoryStorage();
  const errors: string[] = [];
  const deps: OrchestratorDeps = {
    timers,
    removeItem: async (key) => {
      storage.removeItem(key);
      return true;
    },
    localStorage: () => storage,
    canRecoverSession: async () => {
      if (options.recoverable instanceof Error) throw options.recoverable;
      if (options.recoverable === 'hang') return new Promise<boolean>(() => undefined);
      return options.recoverable ?? false;
    },
    log: { info: () => undefined, error: (text: unknown) => void errors.push(String(text)) },
  };
  return { timers, storage, errors, orchestrator: new StateCleanupOrchestrator(deps) };
}

const STORED = [
  'accessToken',
  'deviceId',
  'diagnostic_consent',
  'room_code_badge_collapsed',
  'abnormal_session',
  'reconnect_dismissed',
  'reconnect_attempting',
  'file_transfer_history',
  '@tovanta:file_history',
  'crash_reports_offline',
  '@tovanta_groups_12',
  '@tovanta_shared_url_room9',
  '@tovanta_shared_url_favorites',
  '@tovanta_shared_url_data_version',
  'file_transfer_abc',
  'screen_share_session_x',
  'language',
];

describe('stored keys by lifecycle', () => {
  it.each([
    {
      kind: 'application start',
      run: (o: StateCleanupOrchestrator) => o.cleanupForAppInit(),
      storageItem: 'storage:room,transient',
      left: [
        '@tovanta_shared_url_data_version',
        '@tovanta_shared_url_favorites',
        'abnormal_session',
        'accessToken',
        'deviceId',
        'diagnostic_consent',
        'language',
        'reconnect_attempting',
        'reconnect_dismissed',
        'room_code_badge_collapsed',
      ],
    },
    {
      kind: 'room exit',
      run: (o: StateCleanupOrchestrator) => o.cleanupForRoomExit(),
      storageItem: 'storage:room',
      left: [
        '@tovanta_shared_url_data_version',
        '@tovanta_shared_url_favorites',
        'abnormal_session',
        'accessToken',
        'deviceId',
        'diagnostic_consent',
        'language',
        'reconnect_attempting',
        'reconnect_dismissed',
        'room_code_badge_collapsed',
      ],
    },
    {
      kind: 'everything',
      run: (o: StateCleanupOrchestrator) => o.cleanupAll(),
      storageItem: 'storage:persistent,session,room,transient',
      // A key no lifecycle claims is never touched.
      left: ['language'],
    },
  ])('$kind removes its lifecycles, pattern keys included', async ({ run, storageItem, left }) => {
    const { storage, orchestrator, timers } = setup();
    for (const key of STORED) storage.setItem(key, '1');
    const result = await runOnFakeTime(timers, run(orchestrator));
    expect(storage.keys()).toEqual(left);
    expect(result).toMatchObject({ success: true, cleanedItems: [storageItem], failedItems: [] });
  });

  it.each([
    { recoverable: true, note: true },
    { recoverable: false, note: false },
    { recoverable: new Error('offline'), note: false },
  ])(
    'a start notes a recoverable session ($recoverable) and never removes the session keys',
    async ({ recoverable, note }) => {
      const { storage, orchestrator, timers } = setup({ recoverable });
      for (const key of ['abnormal_session', 'reconnect_dismissed', 'reconnect_attempting', 'crash_reports_offline'])
        storage.setItem(key, '1');
      const result = await runOnFakeTime(timers, orchestrator.cleanupForAppInit());
      expect(storage.keys()).toEqual(['abnormal_session', 'reconnect_attempting', 'reconnect_dismissed']);
      expect(result.cleanedItems.includes('session_recovery:skipped')).toBe(note);
    },
  );

  it('a recovery check still open at the abort keeps the recovery keys and ends the run at 10 s', async () => {
    const calls: Call[] = [];
    const { storage, orchestrator, timers } = setup({ recoverable: 'hang' });
    orchestrator.register('Storage', participant('Storage', calls));
    storage.setItem('file_transfer_history', '1');
    storage.setItem('abnormal_session', '1');
    const started = timers.now();
    const result = await runOnFakeTime(timers, orchestrator.cleanupForAppInit());
    expect(result.failedItems).toEqual(['Storage:aborted']);
    expect(timers.now() - started).toBeLessThan(10_100);
    expect(storage.keys()).toEqual(['abnormal_session']);
    expect(calls).toEqual([]);
  });

  it('keeps the recovery keys from a full clean-up never, and reports a key the storage failed to remove', async () => {
    const { storage, orchestrator, timers } = setup();
    storage.setItem('reconnect_dismissed', '1');
    const failing = new StateCleanupOrchestrator({
      timers,
      removeItem: async (key) => key !== 'crash_reports_offline',
      localStorage: () => storage,
      canRecoverSession: async () => true,
      log: { info: () => undefined, error: () => undefined },
    });
    expect((await runOnFakeTime(timers, failing.cleanupForRoomExit())).failedItems).toEqual([
      'storage:crash_reports_offline',
    ]);
    await runOnFakeTime(timers, orchestrator.cleanupAll());
    expect(storage.keys()).toEqual([]);
  });
});

describe('services', () => {
  it('runs them by priority, ties in registration order, with the kind’s method and reason', async () => {
    const { orchestrator, timers } = setup();
    const calls: Call[] = [];
    for (const name of [
      'ClassCleanupManager',
      'Contexts',
      'ServiceManager',
      'ConnectionManager',
      'GlobalScreenShareManager',
      'MonitoringService',
      'Storage',
    ]) {
      orchestrator.register(name, participant(name, calls), ['Anything']);
    }
    expect(orchestrator.registered()).toEqual([
      { name: 'Storage', dependencies: [], priority: 0 },
      { name: 'GlobalScreenShareManager', dependencies: ['Storage'], priority: 1 },
      { name: 'MonitoringService', dependencies: ['Storage'], priority: 1 },
      { name: 'ConnectionManager', dependencies: ['Storage'], priority: 2 },
      { name: 'ServiceManager', dependencies: ['GlobalScreenShareManager', 'MonitoringService'], priority: 3 },
      { name: 'Contexts', dependencies: ['ServiceManager'], priority: 4 },
      { name: 'ClassCleanupManager', dependencies: ['Anything'], priority: 99 },
    ]);

    for (const [run, method, reason] of [
      [() => orchestrator.cleanupForAppInit(), 'cleanupForAppInit', 'app_init'],
      [() => orchestrator.cleanupForRoomExit(), 'cleanupForRoomExit', 'room_exit'],
      [() => orchestrator.cleanupAll(), 'cleanupAll', 'manual'],
      [() => orchestrator.cleanupForRoomExit({ reason: 'sign_out' }), 'cleanupForRoomExit', 'sign_out'],
    ] as const) {
      calls.length = 0;
      const result = await runOnFakeTime(timers, run());
      expect(calls.map((c) => c.name)).toEqual(orchestrator.registered().map((r) => r.name));
      expect(new Set(calls.map((c) => c.method))).toEqual(new Set([method]));
      expect(calls[0].options).toEqual({ reason, timeout: 5_000 });
      expect(result.success).toBe(true);
    }
  });

  it.each([
    { what: 'a rejection', behave: async () => Promise.reject(new Error('boom')) },
    {
      what: 'a thrown error',
      behave: () => {
        throw new Error('sync boom');
      },
    },
    { what: 'an unsuccessful result', behave: async () => ({ ...ok(), success: false }) },
  ])('records $what as failed and goes on with the next service', async ({ behave }) => {
    const { orchestrator, timers, errors } = setup();
    const calls: Call[] = [];
    orchestrator.register(
      'ServiceManager',
      participant('ServiceManager', calls, behave as () => Promise<CleanupResult>),
    );
    orchestrator.register('Contexts', participant('Contexts', calls));
    const result = await runOnFakeTime(timers, orchestrator.cleanupForRoomExit());
    expect(result).toMatchObject({ success: false, failedItems: ['ServiceManager'] });
    expect(result.cleanedItems).toContain('Contexts');
    expect(errors).toContain('[StateCleanupOrchestrator] Failed: ServiceManager');
  });

  it('fails a service that never finishes at the abort and does not start the next', async () => {
    const { orchestrator, timers } = setup();
    const calls: Call[] = [];
    orchestrator.register('Storage', participant('Storage', calls));
    orchestrator.register(
      'ServiceManager',
      participant('ServiceManager', calls, () => new Promise(() => undefined)),
    );
    orchestrator.register('Contexts', participant('Contexts', calls));
    orchestrator.register('ClassCleanupManager', participant('ClassCleanupManager', calls));
    const started = timers.now();
    const result = await runOnFakeTime(timers, orchestrator.cleanupForRoomExit());
    expect(result).toMatchObject({
      success: false,
      cleanedItems: ['storage:room', 'Storage'],
      failedItems: ['ServiceManager', 'Contexts:aborted'],
    });
    expect(result.duration).toBe(10_000);
    expect(timers.now() - started).toBeLessThan(10_100);
    expect(calls.map((c) => c.name)).toEqual(['Storage', 'ServiceManager']);
    expect(orchestrator.isCleaningUp()).toBe(false);
  });

  it('takes a shorter time-out from the caller; an unregistered service is not called', async () => {
    const { orchestrator, timers } = setup();
    const calls: Call[] = [];
    orchestrator.register('Gone', participant('Gone', calls));
    orchestrator.unregister('Gone');
    orchestrator.register(
      'Slow',
      participant('Slow', calls, () => new Promise(() => undefined)),
    );
    const result = await runOnFakeTime(timers, orchestrator.cleanupAll({ timeout: 2_000 }));
    expect(result.duration).toBe(2_000);
    expect(result.failedItems).toEqual(['Slow']);
    expect(calls.map((c) => c.name)).toEqual(['Slow']);
  });
});

describe('one run at a time', () => {
  it('starts a second run only after the first ended, and counts the waiting ones', async () => {
    const { orchestrator, timers } = setup();
    const calls: Call[] = [];
    let release: () => void = () => undefined;
    const gate = new Promise<CleanupResult>((resolve) => (release = () => resolve(ok())));
    let first = true;
    orchestrator.register(
      'Storage',
      participant('Storage', calls, () => (first ? ((first = false), gate) : Promise.resolve(ok()))),
    );
    const order: string[] = [];
    const exit = orchestrator.cleanupForRoomExit().then(() => void order.push('room exit'));
    const all = orchestrator.cleanupAll().then(() => void order.push('all'));
    await runOnFakeTime(timers, Promise.resolve());
    expect(orchestrator.isCleaningUp()).toBe(true);
    expect(orchestrator.getPendingCount()).toBe(1);
    expect(calls.map((c) => c.method)).toEqual(['cleanupForRoomExit']);
    release();
    await runOnFakeTime(timers, Promise.all([exit, all]));
    expect(order).toEqual(['room exit', 'all']);
    expect(calls.map((c) => c.method)).toEqual(['cleanupForRoomExit', 'cleanupAll']);
    expect(orchestrator.getPendingCount()).toBe(0);
    expect(orchestrator.isCleaningUp()).toBe(false);
  });

  it('a run that hung until its abort does not hold the next one past it', async () => {
    const { orchestrator, timers } = setup();
    let hang = true;
    orchestrator.register(
      'X',
      participant('X', [], () => (hang ? ((hang = false), new Promise(() => undefined)) : Promise.resolve(ok()))),
    );
    const first = orchestrator.cleanupForRoomExit();
    const second = orchestrator.cleanupForRoomExit();
    const [a, b] = await runOnFakeTime(timers, Promise.all([first, second]));
    expect(a.failedItems).toEqual(['X']);
    expect(b.success).toBe(true);
  });
});
