// The pre-class tokens and auto-connect on fake time: token issue and caching, the target polling with its delays,
// back-off, 401 and 429 handling, the join rules and blocks, and the watcher's hand-over.
import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { createAutoConnectBlocks } from './autoConnectBlocks';
import { autoConnectBackoffMs, PreclassAutoConnect, type AutoConnectOptions } from './preclassAutoConnect';
import { fetchPreclassTarget, type PreclassTargetReply } from './preclassRooms';
import { createPreclassTokenService, TOKEN_TEXTS } from './preclassTokens';

const flush = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};

const httpError = (status: number, headers: Record<string, string> = {}) =>
  Object.assign(new Error(`HTTP ${status}`), { response: { status, headers, data: {} } });

const issued = (n: number) => ({
  success: true,
  data: {
    tokens: [
      { audience: 'preclass-banner', token: `banner-${n}` },
      { audience: 'preclass-autoconnect', token: `auto-${n}` },
    ],
    refreshAfterMs: 60_000,
  },
});

function tokenService(timers: FakeTimers, reply: (n: number) => unknown = issued) {
  let n = 0;
  const post = vi.fn(async () => reply(++n));
  const service = createPreclassTokenService({ post, now: timers.now });
  const credentials = {
    sessionKey: 'ss_1' as string | null,
    deviceId: 'device-1' as string | null,
  };
  service.setCredentials({
    getSessionKey: () => credentials.sessionKey,
    getDeviceId: () => credentials.deviceId,
    getTokenIssueOptions: () => ({ accountKind: '', schoolCode: '7011001', userName: '박학생', deviceId: 'device-1' }),
  });
  return { service, post, credentials };
}

describe('pre-class tokens', () => {
  it('issues one at a time, caches until the refresh time and reissues when forced', async () => {
    const timers = new FakeTimers();
    const { service, post } = tokenService(timers);
    const [a, b] = await Promise.all([service.getTokens(), service.getTokens()]);
    expect(post).toHaveBeenCalledTimes(1);
    expect(a).toBe(b);
    expect(a).toMatchObject({ bannerToken: 'banner-1', autoConnectToken: 'auto-1', refreshAfterMs: 60_000 });
    expect(post.mock.calls[0]).toEqual([
      '/student/preclass/token',
      {
        accountKind: 'student',
        schoolCode: '7011001',
        userName: '박학생',
        sessionKey: 'ss_1',
        deviceId: 'device-1',
        scopes: ['preclass-banner', 'preclass-autoconnect'],
      },
      { 'X-Device-ID': 'device-1' },
    ]);
    timers.advance(59_999);
    expect((await service.getTokens()).autoConnectToken).toBe('auto-1');
    timers.advance(1);
    expect((await service.getTokens()).autoConnectToken).toBe('auto-2');
    expect((await service.getTokens(true)).autoConnectToken).toBe('auto-3');
  });

  it.each([
    ['no session key', { sessionKey: null }, issued, TOKEN_TEXTS.noSessionKey],
    ['no device id', { deviceId: null }, issued, TOKEN_TEXTS.noDeviceId],
    [
      'one audience missing',
      {},
      () => ({ success: true, data: { tokens: [{ audience: 'preclass-banner', token: 'b' }] } }),
      'Missing preclass token for audience=preclass-autoconnect',
    ],
  ])('fails with its text: %s', async (_name, change, reply, text) => {
    const { service, credentials } = tokenService(new FakeTimers(), reply);
    Object.assign(credentials, change);
    await expect(service.getTokens()).rejects.toThrow(text);
  });
});

describe('pre-class target reply', () => {
  it('fails with the reply message, or its own text without one', async () => {
    const get = (body: unknown) => async () => body;
    await expect(fetchPreclassTarget(get({ status: 'error', message: 'nope' }), 't', 'd', null)).rejects.toThrow(
      'nope',
    );
    await expect(fetchPreclassTarget(get({ status: 'success' }), 't', 'd', null)).rejects.toThrow(
      'Failed to fetch preclass target',
    );
  });
});

const target = (roomCode: string | null, extra: Partial<PreclassTargetReply> = {}): PreclassTargetReply => ({
  revision: roomCode ?? 'none',
  shouldJoin: roomCode !== null,
  target: roomCode ? { roomCode } : null,
  pollAfterMs: null,
  waiting: false,
  queuePosition: 0,
  ...extra,
});

function harness(replies: (call: number) => PreclassTargetReply | Error) {
  const timers = new FakeTimers();
  const tokens = tokenService(timers);
  const blocks = createAutoConnectBlocks(timers.now);
  let calls = 0;
  const fetchTarget = vi.fn(async (_token: string, _device: string, _revision: string | number | null) => {
    const reply = replies(++calls);
    if (reply instanceof Error) throw reply;
    return reply;
  });
  let roomFound: ((roomCode: string) => void) | null = null;
  const pending = { room: null as string | null };
  const joined: string[] = [];
  const joinGate = { hold: null as Promise<void> | null };
  const waiting: number[] = [];
  const core = new PreclassAutoConnect({
    timers,
    tokens: tokens.service,
    fetchTarget,
    blocks,
    consumePendingRoom: async () => pending.room,
    listenRoomFound: async (onRoom) => {
      roomFound = onRoom;
      return () => (roomFound = null);
    },
    joinBusyDelayMs: () => null,
    log: { warn: () => undefined },
  });
  const options: AutoConnectOptions = {
    enabled: true,
    getSessionKey: () => 'ss_1',
    getDeviceId: () => 'device-1',
    getTokenIssueOptions: () => ({ schoolCode: '7011001', userName: '박학생', deviceId: 'device-1' }),
    onRoomFound: async (roomCode) => {
      joined.push(roomCode);
      await joinGate.hold;
    },
    isRoomSatisfied: async () => false,
    onAutoConnectStateObserved: () => undefined,
    onAdmissionWaitingChanged: (position) => waiting.push(position),
  };
  core.setOptions(options);
  // The delay until the next poll, by moving time one second at a time.
  const nextPollAfter = async (limitMs = 400_000) => {
    const before = fetchTarget.mock.calls.length;
    for (let spent = 0; spent <= limitMs; spent += 1_000) {
      await flush();
      if (fetchTarget.mock.calls.length > before) return spent;
      timers.advance(1_000);
    }
    throw new Error('no poll');
  };
  return {
    core,
    timers,
    tokens,
    blocks,
    fetchTarget,
    joined,
    joinGate,
    waiting,
    pending,
    nextPollAfter,
    roomFound: (code: string) => roomFound?.(code),
  };
}

describe('pre-class auto-connect', () => {
  it('backs off 5, 10, 20 … 300 s after failures in a row, and a success resets it', async () => {
    const failing = new Set([1, 2, 3, 4, 5, 6, 7, 8, 10]);
    const h = harness((call) => (failing.has(call) ? new Error('down') : target(null)));
    h.core.start();
    await flush();
    const delays = [];
    for (let i = 0; i < 9; i += 1) delays.push((await h.nextPollAfter()) / 1000);
    // Eight failures, a success (back to the interval), then a failure that starts again at 5 s.
    expect(delays).toEqual([5, 10, 20, 40, 80, 160, 300, 300, 5]);
    expect(autoConnectBackoffMs(0, 8_000)).toBe(8_000);
  });

  it.each([
    [null, 5],
    [500, 1],
    [7_000, 7],
    [60_000, 15],
  ])('takes the next poll after pollAfterMs %s clamped to %s s', async (pollAfterMs, seconds) => {
    const h = harness(() => target(null, { pollAfterMs }));
    h.core.start();
    await flush();
    expect(await h.nextPollAfter()).toBe(seconds * 1000);
  });

  it('after a 401 issues new tokens and polls again at once', async () => {
    const h = harness((call) => (call === 1 ? httpError(401) : target(null)));
    h.core.start();
    await flush();
    expect(h.fetchTarget.mock.calls.map((call) => call[0])).toEqual(['auto-1', 'auto-2']);
    expect(h.tokens.post).toHaveBeenCalledTimes(2);
  });

  it('waits what a 429 asks, and sends the last revision back', async () => {
    const h = harness((call) =>
      call === 1
        ? target(null, { revision: 'r7' })
        : call === 2
          ? httpError(429, { 'Retry-After': '42' })
          : target(null),
    );
    h.core.start();
    await flush();
    expect(await h.nextPollAfter()).toBe(5_000);
    expect(await h.nextPollAfter()).toBe(42_000);
    expect(h.fetchTarget.mock.calls[1][2]).toBe('r7');
  });

  it('joins the target once, reports the queue, and keeps away from a room left by hand for 600 s but not from another', async () => {
    let room = 'A';
    const h = harness((call) => (call === 1 ? target(null, { waiting: true, queuePosition: 0 }) : target(room)));
    h.blocks.blockOwnLeave('A');
    h.core.start();
    await flush();
    expect(h.waiting).toEqual([1]);
    await h.nextPollAfter();
    await h.nextPollAfter();
    expect(h.joined).toEqual([]);
    room = 'B';
    await h.nextPollAfter();
    await h.nextPollAfter();
    expect(h.joined).toEqual(['B']);
    room = 'A';
    h.timers.advance(600_000);
    await h.nextPollAfter();
    expect(h.joined).toEqual(['B', 'A']);
  });

  it('a removal blocks the room until it is lifted', async () => {
    const h = harness(() => target('A'));
    h.blocks.blockRemoved('A');
    h.core.start();
    await flush();
    h.timers.advance(700_000);
    await flush();
    expect(h.joined).toEqual([]);
    h.blocks.unblockRemoved('A');
    h.core.resetProcessed();
    await h.nextPollAfter();
    expect(h.joined).toEqual(['A']);
  });

  it('joins the room the watcher left at start, once even when the watcher announces it during the join', async () => {
    const h = harness(() => target('A'));
    h.pending.room = 'A';
    let release!: () => void;
    h.joinGate.hold = new Promise((resolve) => (release = resolve));
    h.core.start();
    await flush();
    h.roomFound('A');
    await flush();
    release();
    await flush();
    expect(h.joined).toEqual(['A']);
    expect(h.core.activeRef.current).toBe(false);
  });
});
