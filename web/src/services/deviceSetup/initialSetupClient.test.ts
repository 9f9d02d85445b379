import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { autoLoginPolicy, flashCount } from './commandUtils';
import { InitialSetupClient, reportOfflineBeforeQuit } from './initialSetupClient';
import {
  createSetupProcess,
  setupSocketUrl,
  type InitialSetupDeps,
  type SetupChannelLike,
  type SetupCommand,
  type SetupPeerLike,
  type SetupProcess,
  type SetupSocketLike,
} from './setupRequests';
import { InitialSetupApiError, readRecoveryCodeOutcome, readRecoveryRequired } from './setupErrors';
import { CREDENTIALS_KEY, RECEIPTS_KEY, withReceipt, type SetupReceipt, type SetupResult } from './setupStore';

const HARDWARE_ID = 'ORVEL-' + 'ab'.repeat(32);
const COMMAND_ID = '0f8fad5b-d9cb-469f-a165-70867728950e';

type Reply = { status: number; data: unknown } | Promise<{ status: number; data: unknown }>;

interface Call {
  method: string;
  path: string;
  body: Record<string, unknown>;
  headers: Record<string, string>;
  at: number;
}

const ok = (data: unknown = { success: true }) => ({ status: 200, data });
const never = () => new Promise<never>(() => undefined);

// The classroom service as the client sees it: one handler per path, every call recorded with its fake time.
class FakeService {
  calls: Call[] = [];
  commands = new Map<string, SetupCommand>();
  pending: string[] = [];
  handlers: Record<string, (call: Call) => Reply> = {
    enroll: () => ok({ device: { setupCode: '4821' }, deviceSecret: 'secret-1' }),
    presence: () => ok(),
    pending: () => ok({ commands: this.pending.map((commandId) => ({ commandId })) }),
    claim: (call) => {
      const id = call.path.split('/')[4];
      const command = this.commands.get(id);
      return command ? ok({ command, executionToken: `token-${id}` }) : { status: 409, data: { error: 'claimed' } };
    },
    ack: () => ok(),
    'teacher-confirmation': () => ok({ code: '123456', expiresAt: '2026-03-02T09:05:00.000Z' }),
  };

  constructor(private readonly timers: FakeTimers) {}

  http = (request: { method: string; path: string; body?: unknown; headers: Record<string, string> }) => {
    const call = { ...request, body: (request.body ?? {}) as Record<string, unknown>, at: this.timers.now() };
    this.calls.push(call);
    const name = request.path.split('/').filter(Boolean).pop()!;
    return Promise.resolve(this.handlers[name](call));
  };

  named(name: string): Call[] {
    return this.calls.filter((call) => call.path.endsWith(`/${name}`));
  }
}

class FakeSocket implements SetupSocketLike {
  readyState = 0;
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  sent: Record<string, unknown>[] = [];
  constructor(readonly at: number) {}
  send(text: string) {
    this.sent.push(JSON.parse(text) as Record<string, unknown>);
  }
  close() {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onclose?.();
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  receive(message: Record<string, unknown>) {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
}

class FakeChannel implements SetupChannelLike {
  readyState = 'open';
  onmessage: ((event: { data: unknown }) => void) | null = null;
  sent: Record<string, unknown>[] = [];
  send(text: string) {
    this.sent.push(JSON.parse(text) as Record<string, unknown>);
  }
}

class FakePeer implements SetupPeerLike {
  connectionState = 'new';
  remoteDescription: unknown = null;
  added: unknown[] = [];
  onicecandidate: SetupPeerLike['onicecandidate'] = null;
  onconnectionstatechange: (() => void) | null = null;
  ondatachannel: ((event: { channel: SetupChannelLike }) => void) | null = null;
  closed = false;
  async setRemoteDescription(description: { type: string; sdp: string }) {
    this.remoteDescription = description;
  }
  async createAnswer() {
    return { type: 'answer', sdp: 'v=0 answer' };
  }
  async setLocalDescription() {}
  async addIceCandidate(candidate: unknown) {
    this.added.push(candidate);
  }
  close() {
    this.closed = true;
  }
}

const settle = async () => {
  for (let i = 0; i < 200; i += 1) await Promise.resolve();
};

function harness(
  options: { socket?: 'connecting' | 'refuse' | 'manual'; executor?: (c: SetupCommand) => unknown } = {},
) {
  const timers = new FakeTimers();
  const service = new FakeService(timers);
  const store = new Map<string, unknown>();
  const sockets: FakeSocket[] = [];
  const peers: FakePeer[] = [];
  const setupCodes: [string, unknown][] = [];
  const executed: SetupCommand[] = [];
  const warnings: unknown[][] = [];
  let active = true;
  const activityListeners = new Set<(active: boolean) => void>();
  const deps: InitialSetupDeps = {
    http: service.http,
    storage: {
      getItem: async (key) => (store.has(key) ? structuredClone(store.get(key)) : null),
      setItem: async (key, value) => (store.set(key, structuredClone(value)), true),
      removeItem: async (key) => store.delete(key) || true,
    },
    timers,
    random: () => 0.5,
    socketUrl: async () => 'ws://127.0.0.1:1/api/v1/license/setup/ws/device',
    openSocket: () => {
      const socket = new FakeSocket(timers.now());
      sockets.push(socket);
      if (options.socket === 'refuse') queueMicrotask(() => socket.close());
      return socket;
    },
    createPeer: () => {
      const peer = new FakePeer();
      peers.push(peer);
      return peer;
    },
    hardwareId: async () => HARDWARE_ID,
    appDeviceId: () => 'app-device-id',
    battery: async () => ({ level: 140, charging: true }),
    appVersion: () => '3.2.1',
    isShell: () => true,
    activity: {
      isActive: () => active,
      subscribe: (listener) => {
        activityListeners.add(listener);
        return () => activityListeners.delete(listener);
      },
    },
    log: { info: () => undefined, warn: (...args) => warnings.push(args), error: () => undefined },
  };
  const process = createSetupProcess();
  const executor = async (command: SetupCommand) => {
    executed.push(command);
    if (options.executor) return (await options.executor(command)) as SetupResult;
    return { status: 'COMPLETED', result: { state: 'LOGIN_WAITING' } };
  };
  const makeClient = (proc: SetupProcess = process) =>
    new InitialSetupClient(
      deps,
      proc,
      'LOGIN_WAITING',
      { schoolId: 7, neisOfficeCode: 'B10', neisSchoolCode: '7010569' },
      executor,
      (code, info) => setupCodes.push([code, info]),
    );
  const command = (id: string, extra: Partial<SetupCommand> = {}): SetupCommand => ({
    commandId: id,
    commandType: 'STATUS_REQUEST',
    protocolVersion: 2,
    deviceId: HARDWARE_ID,
    expiresAt: new Date(timers.now() + 60_000).toISOString(),
    ...extra,
  });
  const setActive = (next: boolean) => {
    active = next;
    for (const listener of activityListeners) listener(next);
  };
  const receipts = () => (store.get(RECEIPTS_KEY) ?? []) as SetupReceipt[];
  return {
    timers,
    service,
    store,
    sockets,
    peers,
    setupCodes,
    executed,
    warnings,
    deps,
    process,
    makeClient,
    command,
    setActive,
    receipts,
  };
}

// Advances fake time in steps, letting awaited work run between them.
async function advance(timers: FakeTimers, ms: number, step = 100) {
  for (let spent = 0; spent < ms; spent += step) {
    timers.advance(Math.min(step, ms - spent));
    await settle();
  }
}

afterEach(() => vi.restoreAllMocks());

describe('enrolment and presence', () => {
  it('enrols with the hardware id and the profile, stores the credentials and reports the code and presence', async () => {
    const h = harness({ socket: 'connecting' });
    await h.makeClient().start();
    await settle();
    const [enroll] = h.service.named('enroll');
    expect(enroll.body).toMatchObject({
      stableDeviceId: HARDWARE_ID,
      platform: 'ORVEL',
      schoolId: 7,
      deviceName: 'Orvel-ABABAB',
      model: 'Orvel-ABABAB',
      amaName: '',
      protocolVersion: 2,
      apiVersion: 'web',
      osVersion: 'web',
      appVersion: '3.2.1',
      batteryLevel: null,
      isCharging: true,
      permissions: {
        camera: true,
        sound: true,
        flashSupported: false,
        directConnection: true,
        serverFallback: true,
        loginExpirySupported: true,
      },
    });
    expect(enroll.body).not.toHaveProperty('existingSecret');
    expect(enroll.headers).not.toHaveProperty('X-Setup-Device-Secret');
    expect(h.store.get(CREDENTIALS_KEY)).toEqual({
      stableDeviceId: HARDWARE_ID,
      setupCode: '4821',
      deviceSecret: 'secret-1',
    });
    expect(h.setupCodes).toEqual([['4821', { recoveryRequired: false }]]);
    const [presence] = h.service.named('presence');
    expect(presence.body.state).toBe('LOGIN_WAITING');
    expect(presence.headers).toEqual({
      'Content-Type': 'application/json',
      'X-Setup-Device-ID': HARDWARE_ID,
      'X-Setup-Device-Secret': 'secret-1',
    });
    expect(h.sockets).toHaveLength(1);
  });

  it('a revoked secret on presence enrols again under the same stable id and runs again', async () => {
    const h = harness({ socket: 'connecting' });
    let presences = 0;
    h.service.handlers.presence = () =>
      ++presences === 1 ? { status: 401, data: { error: 'invalid_device_auth' } } : ok();
    let enrolled = 0;
    h.service.handlers.enroll = () =>
      ok({ device: { setupCode: `code-${++enrolled}` }, deviceSecret: `secret-${enrolled}` });
    // The hardware id is gone by the second enrolment: the id must come from the client, not a new lookup.
    let lookups = 0;
    h.deps.hardwareId = async () =>
      lookups++ === 0 ? HARDWARE_ID : Promise.reject(new Error('hardware_identifier_unavailable'));
    await h.makeClient().start();
    await settle();
    const enrolments = h.service.named('enroll');
    expect(enrolments).toHaveLength(2);
    expect(enrolments.map((call) => call.body.stableDeviceId)).toEqual([HARDWARE_ID, HARDWARE_ID]);
    expect(h.store.get(CREDENTIALS_KEY)).toMatchObject({ stableDeviceId: HARDWARE_ID, deviceSecret: 'secret-2' });
    expect(h.service.named('presence').at(-1)!.headers['X-Setup-Device-Secret']).toBe('secret-2');
    expect(h.sockets.length).toBe(2);
  });

  it('an enrolment conflict asks for recovery once per proof and waits for the typed code', async () => {
    const h = harness({ socket: 'connecting' });
    h.service.handlers.enroll = (call) =>
      call.body.registrationCode === 'RC-1'
        ? ok({ device: { setupCode: '7777' }, deviceSecret: 'secret-r' })
        : { status: 409, data: { error: 'device_recovery_required', recovery: { proof: 'registration_code' } } };
    const client = h.makeClient();
    await client.start();
    await advance(h.timers, 120_000, 1_000);
    expect(h.service.named('enroll')).toHaveLength(1);
    expect(h.setupCodes).toEqual([['', { recoveryRequired: true, recovery: { proof: 'registration_code' } }]]);
    expect(h.warnings.filter(([text]) => text === 'INITIAL_SETUP_ENROLLMENT_RECOVERY_REQUIRED')).toHaveLength(1);

    await client.submitRecoveryCode('RC-1');
    await settle();
    expect(h.setupCodes.at(-1)).toEqual(['7777', { recoveryRequired: false }]);
    expect(h.service.named('presence')).toHaveLength(1);
  });

  it('the error readers name what the screen shows', () => {
    const cases: [InitialSetupApiError, unknown, unknown][] = [
      [
        new InitialSetupApiError(409, { error: 'device_recovery_required', recovery: { proof: 'company_otp' } }),
        { proof: 'company_otp' },
        null,
      ],
      [
        new InitialSetupApiError(409, { error: 'device_recovery_required', recovery: 'nonsense' }),
        { proof: 'unknown' },
        null,
      ],
      [
        new InitialSetupApiError(403, { error: 'registration_code_invalid', attemptsRemaining: 2 }),
        null,
        { kind: 'invalid_code', attemptsRemaining: 2 },
      ],
      [
        new InitialSetupApiError(429, { error: 'device_recovery_locked', retryAfterSeconds: 300 }),
        null,
        { kind: 'locked', retryAfterSeconds: 300 },
      ],
      [new InitialSetupApiError(500, null), null, null],
    ];
    for (const [error, recovery, outcome] of cases) {
      expect(readRecoveryRequired(error)).toEqual(recovery);
      expect(readRecoveryCodeOutcome(error)).toEqual(outcome);
    }
    expect(new InitialSetupApiError(502, 'gateway').code).toBe('HTTP_502');
  });
});

describe('commands', () => {
  it('a command that expired between poll and claim is acknowledged as a changed state and never runs', async () => {
    const h = harness({ socket: 'connecting' });
    h.service.pending = [COMMAND_ID];
    h.service.commands.set(
      COMMAND_ID,
      h.command(COMMAND_ID, { expiresAt: new Date(h.timers.now() - 1).toISOString() }),
    );
    await h.makeClient().start();
    await settle();
    expect(h.executed).toEqual([]);
    const [claim] = h.service.named('claim');
    expect(claim.body).toEqual({ state: 'LOGIN_WAITING', transport: 'SERVER_FALLBACK' });
    const [ack] = h.service.named('ack');
    expect(ack.body).toEqual({
      status: 'FAILED',
      error: 'SETUP_EXECUTION_STATE_CHANGED',
      executionToken: `token-${COMMAND_ID}`,
    });
    expect(h.receipts()).toMatchObject([{ commandId: COMMAND_ID, acknowledged: true }]);
  });

  it('a command over the data channel and again by polling runs once, confirmed and acknowledged on the channel', async () => {
    const h = harness({ socket: 'manual' });
    h.service.commands.set(COMMAND_ID, h.command(COMMAND_ID));
    await h.makeClient().start();
    await settle();
    const socket = h.sockets[0];
    socket.open();
    expect(socket.sent[0]).toEqual({ type: 'authenticate', deviceId: HARDWARE_ID, secret: 'secret-1' });
    socket.receive({
      type: 'signal',
      operatorId: 'op-1',
      payload: { type: 'candidate', candidate: { candidate: 'c1' } },
    });
    socket.receive({
      type: 'signal',
      operatorId: 'op-1',
      payload: { type: 'offer', sdp: { type: 'offer', sdp: 'v=0 offer' } },
    });
    await settle();
    const peer = h.peers[0];
    expect(h.peers).toHaveLength(1);
    expect(peer.added).toEqual([{ candidate: 'c1' }]);
    expect(socket.sent.at(-1)).toEqual({
      type: 'signal',
      operatorId: 'op-1',
      payload: { type: 'answer', sdp: { type: 'answer', sdp: 'v=0 answer' } },
    });

    const channel = new FakeChannel();
    peer.ondatachannel!({ channel });
    channel.onmessage!({ data: JSON.stringify({ type: 'command', commandId: COMMAND_ID }) });
    await settle();
    h.service.pending = [COMMAND_ID];
    socket.receive({ type: 'fallback-command-available' });
    await advance(h.timers, 6_000);

    expect(h.executed).toHaveLength(1);
    expect(h.service.named('claim')).toHaveLength(1);
    expect(h.service.named('claim')[0].body.transport).toBe('DATA_CHANNEL');
    expect(h.service.named('pending').length).toBeGreaterThanOrEqual(3);
    expect(channel.sent).toEqual([
      { type: 'command-received', commandId: COMMAND_ID },
      { type: 'command-ack', commandId: COMMAND_ID, status: 'COMPLETED', result: { state: 'LOGIN_WAITING' } },
    ]);
    // A failed peer is closed and forgotten: the next signal of its operator makes a new one.
    peer.connectionState = 'failed';
    peer.onconnectionstatechange!();
    expect(peer.closed).toBe(true);
    socket.receive({
      type: 'signal',
      operatorId: 'op-1',
      payload: { type: 'candidate', candidate: { candidate: 'c2' } },
    });
    expect(h.peers).toHaveLength(2);
  });

  it('the receipt is written before the executor runs, and an unacknowledged result is retried 3 s later', async () => {
    const seen: SetupReceipt[][] = [];
    const h = harness({
      socket: 'connecting',
      executor: () => {
        seen.push(h.receipts());
        return { status: 'COMPLETED', result: { state: 'LOGIN_WAITING' } };
      },
    });
    h.service.pending = [COMMAND_ID];
    h.service.commands.set(COMMAND_ID, h.command(COMMAND_ID));
    let acks = 0;
    h.service.handlers.ack = () => (++acks === 1 ? { status: 503, data: null } : ok());
    await h.makeClient().start();
    await advance(h.timers, 5_000);
    expect(seen[0]).toMatchObject([
      { acknowledged: false, result: { status: 'FAILED', error: 'execution_outcome_unknown' } },
    ]);
    expect(
      h.warnings.some(([text]) => text === '[InitialSetup] command result retained for acknowledgement retry'),
    ).toBe(true);
    const acked = h.service.named('ack');
    expect(acked.map((call) => call.at - acked[0].at)).toEqual([0, 3_000]);
    expect(acked[1].body).toEqual({
      status: 'COMPLETED',
      result: { state: 'LOGIN_WAITING' },
      executionToken: `token-${COMMAND_ID}`,
    });
    expect(h.receipts()).toMatchObject([
      { commandId: COMMAND_ID, acknowledged: true, result: { status: 'COMPLETED' } },
    ]);
  });

  it('a command still running when its client stops is acknowledged with its result by the next client', async () => {
    let finish: (result: SetupResult) => void = () => undefined;
    const h = harness({ socket: 'connecting', executor: () => new Promise((resolve) => (finish = resolve)) });
    h.service.pending = [COMMAND_ID];
    h.service.commands.set(COMMAND_ID, h.command(COMMAND_ID, { commandType: 'LOGIN_GRANT' }));
    const first = h.makeClient();
    await first.start();
    await settle();
    expect(h.executed).toHaveLength(1);
    h.service.pending = [];
    first.stop();
    await h.makeClient().start();
    await advance(h.timers, 5_000);
    expect(h.service.named('ack')).toEqual([]);
    finish({ status: 'COMPLETED', result: { state: 'LOGIN_WAITING' } });
    await advance(h.timers, 10_000);
    expect(h.service.named('ack').map((call) => call.body)).toEqual([
      { status: 'COMPLETED', result: { state: 'LOGIN_WAITING' }, executionToken: `token-${COMMAND_ID}` },
    ]);
  });

  it('an executor failure is acknowledged with its message, or COMMAND_FAILED without one', async () => {
    for (const [thrown, error] of [
      [new Error('INVALID_FLASH_COUNT'), 'INVALID_FLASH_COUNT'],
      [new Error(''), 'COMMAND_FAILED'],
    ] as const) {
      const h = harness({ socket: 'connecting', executor: () => Promise.reject(thrown) });
      h.service.pending = [COMMAND_ID];
      h.service.commands.set(COMMAND_ID, h.command(COMMAND_ID, { commandType: 'FLASH' }));
      await h.makeClient().start();
      await settle();
      expect(h.service.named('ack')[0].body).toMatchObject({ status: 'FAILED', error });
    }
  });

  it('keeps the new receipt, every unacknowledged one and the newest 200 acknowledged', () => {
    const receipt = (i: number, acknowledged: boolean): SetupReceipt => ({
      commandId: `c-${i}`,
      deviceId: HARDWARE_ID,
      executionToken: `t-${i}`,
      acknowledged,
      result: { status: 'COMPLETED' },
    });
    const stored = [
      receipt(1000, false),
      ...Array.from({ length: 205 }, (_, i) => receipt(i, true)),
      receipt(1001, false),
    ];
    const kept = withReceipt(stored, receipt(2000, false));
    expect(kept[0].commandId).toBe('c-2000');
    expect(kept.filter((r) => !r.acknowledged).map((r) => r.commandId)).toEqual(['c-2000', 'c-1000', 'c-1001']);
    expect(kept.filter((r) => r.acknowledged)).toHaveLength(200);
    expect(kept.filter((r) => r.acknowledged).at(-1)!.commandId).toBe('c-199');
    // The same command replaces its receipt.
    expect(withReceipt(kept, { ...receipt(1000, true) }).filter((r) => r.commandId === 'c-1000')).toHaveLength(1);
  });

  it('a stored receipt list that is not a list stops execution with SETUP_RECEIPTS_INVALID', async () => {
    const h = harness({ socket: 'connecting' });
    h.store.set(RECEIPTS_KEY, { broken: true });
    h.service.pending = [COMMAND_ID];
    h.service.commands.set(COMMAND_ID, h.command(COMMAND_ID));
    await h.makeClient().start();
    await settle();
    expect(h.executed).toEqual([]);
    expect(h.warnings.some((args) => args.includes('SETUP_RECEIPTS_INVALID'))).toBe(true);
  });
});

describe('timing', () => {
  it('polls with no socket after 8, 16, 32 and then every 60 s', async () => {
    const h = harness({ socket: 'connecting' });
    await h.makeClient().start();
    await advance(h.timers, 240_000, 1_000);
    const times = h.service.named('pending').map((call) => call.at - h.service.named('pending')[0].at);
    const gaps = times.slice(1).map((t, i) => t - times[i]);
    expect(gaps.slice(0, 5)).toEqual([8_000, 16_000, 32_000, 60_000, 60_000]);
  });

  it('reconnects the socket after 3 x 2^min(n, 4) s plus jitter', async () => {
    const h = harness({ socket: 'refuse' });
    await h.makeClient().start();
    await advance(h.timers, 200_000, 100);
    const times = h.sockets.map((s) => s.at - h.sockets[0].at);
    const gaps = times.slice(1).map((t, i) => t - times[i]);
    expect(gaps.slice(0, 6)).toEqual([3_500, 6_500, 12_500, 24_500, 48_500, 48_500]);
  });

  it('a stopped client reports nothing late, and reports its reason once when it was running', async () => {
    const h = harness({ socket: 'connecting' });
    // Stopped in the middle of an enrolment request.
    let release: (value: { status: number; data: unknown }) => void = () => undefined;
    h.service.handlers.enroll = () => new Promise((resolve) => (release = resolve));
    const first = h.makeClient();
    const started = first.start();
    await settle();
    first.stop();
    release(ok({ device: { setupCode: '4821' }, deviceSecret: 'secret-1' }));
    await started;
    await advance(h.timers, 120_000, 1_000);
    expect(h.service.calls.map((c) => c.path)).toEqual(['/setup/devices/enroll']);
    expect(h.setupCodes).toEqual([]);

    // A running client replaced by a new one reports BACKGROUND once, then nothing of its own.
    h.service.handlers.enroll = () => ok({ device: { setupCode: '4821' }, deviceSecret: 'secret-1' });
    const second = h.makeClient();
    await second.start();
    await settle();
    const third = h.makeClient();
    const before = h.service.calls.length;
    await third.start();
    await settle();
    const states = h.service.calls
      .slice(before)
      .filter((c) => c.path.endsWith('presence'))
      .map((c) => c.body.state);
    expect(states).toEqual(['BACKGROUND', 'LOGIN_WAITING']);
    third.stop();
    await settle();
    const afterStop = h.service.calls.length;
    await advance(h.timers, 300_000, 1_000);
    expect(h.service.calls.length).toBe(afterStop);
  });

  it('reports BACKGROUND when the window stops being active and polls again when it comes back', async () => {
    const h = harness({ socket: 'connecting' });
    await h.makeClient().start();
    await settle();
    h.setActive(false);
    await settle();
    expect(h.service.named('presence').at(-1)!.body.state).toBe('BACKGROUND');
    const polls = h.service.named('pending').length;
    h.setActive(true);
    await settle();
    expect(h.service.named('presence').at(-1)!.body.state).toBe('LOGIN_WAITING');
    expect(h.service.named('pending').length).toBe(polls + 1);
  });
});

describe('quit', () => {
  it('stops the client silently, reports OFFLINE within 2 s, and no later start or report happens', async () => {
    const h = harness({ socket: 'connecting' });
    const client = h.makeClient();
    await client.start();
    await settle();
    h.service.handlers.presence = () => never();
    const before = h.service.calls.length;
    let done = false;
    const quit = reportOfflineBeforeQuit(h.deps, h.process).then(() => (done = true));
    await settle();
    await advance(h.timers, 1_900);
    expect(done).toBe(false);
    await advance(h.timers, 200);
    await quit;
    expect(
      h.warnings.some(([text]) => text === '[InitialSetup] offline presence report did not complete before quit'),
    ).toBe(true);
    expect(h.service.calls.slice(before).map((c) => c.body.state)).toEqual(['OFFLINE']);

    h.service.handlers.presence = () => ok();
    await h.makeClient().start();
    await advance(h.timers, 120_000, 1_000);
    expect(h.service.calls.length).toBe(before + 1);
  });
});

describe('executor utilities', () => {
  it('flash counts', () => {
    expect(flashCount(undefined, 3)).toBe(3);
    expect(flashCount(10, 3)).toBe(10);
    for (const bad of [0, 11, 2.5, '4']) expect(() => flashCount(bad, 3)).toThrow('INVALID_FLASH_COUNT');
  });

  it('sign-in policies', () => {
    const now = Date.UTC(2026, 2, 2, 9, 0, 0);
    const inYears = (years: number, days: number) => {
      const date = new Date(now);
      date.setUTCFullYear(date.getUTCFullYear() + years);
      return new Date(date.getTime() + days * 86_400_000).toISOString();
    };
    expect(autoLoginPolicy({}, now)).toEqual({ enabled: false, expiresAt: null });
    expect(autoLoginPolicy({ autoLoginEnabled: true, loginExpiresAt: inYears(5, 1) }, now)).toEqual({
      enabled: true,
      expiresAt: inYears(5, 1),
    });
    const refused: [Record<string, unknown>, string][] = [
      [{ autoLoginEnabled: 'yes' }, 'INVALID_AUTO_LOGIN_POLICY'],
      [{ autoLoginEnabled: true, loginExpiresAt: inYears(5, 2) }, 'INVALID_LOGIN_EXPIRY'],
      [{ autoLoginEnabled: true, loginExpiresAt: new Date(now).toISOString() }, 'INVALID_LOGIN_EXPIRY'],
      [{ autoLoginEnabled: false, loginExpiresAt: inYears(1, 0) }, 'INVALID_LOGIN_EXPIRY'],
      [{ autoLoginEnabled: true, loginExpiresAt: 'next week' }, 'INVALID_LOGIN_EXPIRY'],
    ];
    for (const [payload, code] of refused) expect(() => autoLoginPolicy(payload, now)).toThrow(code);
  });
});

describe('setup socket address', () => {
  it.each([
    ['https://api.tovanta.example/api/v1/license', 'wss://setup.tovanta.example/api/v1/license/setup/ws/device'],
    ['https://api.tovanta.example:443/api/v1/license/', 'wss://setup.tovanta.example/api/v1/license/setup/ws/device'],
    [
      'https://api.tovanta.example:8443/api/v1/license',
      'wss://api.tovanta.example:8443/api/v1/license/setup/ws/device',
    ],
    ['http://127.0.0.1:4100/api/v1/license', 'ws://127.0.0.1:4100/api/v1/license/setup/ws/device'],
  ])('%s', (base, expected) => {
    expect(setupSocketUrl(base, { service: 'api.tovanta.example', setup: 'setup.tovanta.example' })).toBe(expected);
  });
});
