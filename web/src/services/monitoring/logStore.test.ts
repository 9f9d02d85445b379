// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeOrvel, type FakeOrvel } from '../../testing/fakeOrvel';
import '../../testing/fakeNativeStores';
import { resetStorageHelperForTests, StorageHelper } from '../storage/storageHelper';
import { effectiveSeverity, EVENT_CATALOGUE, impliedSeverity, isSampleCode, type Severity } from './catalogue';
import { getMonitoringConsent, setMonitoringConsent } from './consent';
import { createEchoGuard } from './echoGuard';
import { createLogBuffer, LOG_BUFFER_LIMITS } from './logBuffer';
import { createUserActionTracker } from './userActionTracker';

const T0 = Date.UTC(2026, 2, 2, 9, 0, 0);

describe('logBuffer', () => {
  let now = T0;
  const buffer = createLogBuffer(() => now);
  beforeEach(() => {
    now = T0;
    buffer.clear();
  });

  it('the 2,001st record pushes out the first', () => {
    for (let i = 0; i <= LOG_BUFFER_LIMITS.records; i++) buffer.push({ level: 'info', tag: 't', msg: `m${i}` });
    expect(buffer.size()).toBe(2_000);
    expect(buffer.records()[0].msg).toBe('m1');
  });

  it('one record over the byte limit is kept alone', () => {
    buffer.push({ level: 'info', tag: 't', msg: 'small' });
    buffer.push({ level: 'warn', tag: 't'.repeat(LOG_BUFFER_LIMITS.bytes), msg: { blob: 'x'.repeat(10_000) } });
    expect(buffer.size()).toBe(1);
    expect(buffer.byteSize()).toBeGreaterThan(LOG_BUFFER_LIMITS.bytes);
    // A message is cut to 4,096 characters, the marker included.
    expect(buffer.records()[0].msg).toHaveLength(4_096);
    expect(buffer.records()[0].msg.endsWith('...[truncated]')).toBe(true);
    buffer.push({ level: 'info', tag: 't', msg: 'next' });
    expect(buffer.records().map((r) => r.msg)).toEqual(['next']);
  });

  it('keeps each line in its key order with its UTF-8 size, and drops records older than 10 minutes', () => {
    buffer.push({ ts: T0 - 600_001, level: 'info', tag: 'old', msg: 'gone' });
    buffer.push({ level: 'error', tag: 'net', msg: new TypeError('bad'), code: 'NETWORK_FETCH_FAILED' });
    buffer.push({ level: 'info', tag: 'ko', msg: '안녕' });
    const lines = buffer.snapshot();
    expect(lines).toHaveLength(2);
    expect(Object.keys(JSON.parse(lines[0]))).toEqual(['ts', 'level', 'tag', 'msg', 'code']);
    expect(JSON.parse(lines[0]).msg).toMatch(/^TypeError: bad/);
    const size = (line: string) => new TextEncoder().encode(line).length + 1;
    expect(buffer.byteSize()).toBe(size(lines[0]) + size(lines[1]));
    now += 600_001;
    expect(buffer.size()).toBe(0);
  });
});

describe('event catalogue', () => {
  it.each<[string, Severity, Severity]>([
    ['TEACHER_BROADCAST_SEND_ICE_FAIL_TIMEOUT', 'info', 'warn'],
    ['TEACHER_BROADCAST_SEND_ICE_FAIL', 'error', 'error'],
    ['STUDENT_THUMBNAIL_RECV_DECODE_OK', 'debug', 'info'],
    ['REALTIME_FULLSCREEN_RECV_RECOVERY_FAIL', 'info', 'warn'],
    ['TEACHER_BROADCAST_SIDEWAYS_ICE_FAIL', 'info', 'info'],
    ['TEACHER_BROADCAST_SEND_ICE_FAILED', 'info', 'info'],
    ['ROOM_JOIN_FAILED', 'info', 'info'],
  ])('%s reported at %s counts as %s', (code, reported, effective) => {
    expect(effectiveSeverity(code, reported)).toBe(effective);
  });

  it('holds every code once with its severity, and knows the samples', () => {
    expect(EVENT_CATALOGUE.get('ORVEL_RENDERER_FATAL_REPLAY')).toEqual({
      code: 'ORVEL_RENDERER_FATAL_REPLAY',
      severity: 'fatal',
      domain: 'monitoring',
    });
    expect(EVENT_CATALOGUE.get('TEACHER_SHARE_PERF_SAMPLE')?.domain).toBe('screenshare');
    expect(EVENT_CATALOGUE.size).toBe(102);
    expect(isSampleCode('RENDERER_MEMORY_SAMPLE')).toBe(true);
    expect(isSampleCode('RENDERER_MEMORY_RECOVERED')).toBe(false);
    expect(impliedSeverity('ROOM_JOIN_OK')).toBeNull();
  });
});

describe('echo guard', () => {
  let now = T0;
  const guard = createEchoGuard(
    () => now,
    (fn) => fn(),
  );

  it.each([
    { name: 'a line containing a routed message', text: '[RoomService] Join Timed   out after 5s', forwarded: false },
    { name: 'a line naming a routed code as a word', text: 'failed: room_join_timeout!', forwarded: false },
    { name: 'a code inside a longer word', text: 'xroom_join_timeout_2 happened', forwarded: true },
    { name: 'a short line', text: 'join', forwarded: true },
    { name: 'an unrelated line', text: 'something else entirely', forwarded: true },
  ])('$name is forwarded: $forwarded', ({ text, forwarded }) => {
    now = T0;
    guard.remember('ROOM_JOIN_TIMEOUT', 'join timed out after 5s');
    const forward = vi.fn();
    guard.forwardUnlessRecentlyRouted(text, forward);
    expect(forward).toHaveBeenCalledTimes(forwarded ? 1 : 0);
  });

  it('forgets after 2 s and never remembers console promotions', () => {
    now = T0;
    guard.remember('ORVEL_CONSOLE_ERROR', 'a console error that was promoted');
    const forward = vi.fn();
    guard.forwardUnlessRecentlyRouted('a console error that was promoted', forward);
    guard.remember('SOCKET_DISCONNECTED', 'socket closed by the service');
    now += 2_001;
    guard.forwardUnlessRecentlyRouted('socket closed by the service', forward);
    expect(forward).toHaveBeenCalledTimes(2);
    expect(guard.isConsoleAdapterPrinting()).toBe(false);
    expect(guard.printing(() => guard.isConsoleAdapterPrinting())).toBe(true);
  });
});

describe('userActionTracker', () => {
  it('keeps the last 50 actions and renews the session id on clear', () => {
    let now = T0;
    const tracker = createUserActionTracker(
      () => now,
      () => 0.5,
    );
    expect(tracker.getSessionId()).toBe(`${T0}-iiiiiii`);
    for (let i = 0; i < 51; i++) tracker.track('click', `button-${i}`);
    expect(tracker.getActions()).toHaveLength(50);
    expect(tracker.getActions()[0]).toEqual({
      timestamp: new Date(T0).toISOString(),
      action: 'click',
      target: 'button-1',
      details: undefined,
    });
    now += 1;
    tracker.clear();
    expect(tracker.getActions()).toEqual([]);
    expect(tracker.getSessionId()).toBe(`${T0 + 1}-iiiiiii`);
  });
});

describe('consent store', () => {
  let fake: FakeOrvel;
  beforeEach(() => {
    localStorage.clear();
    fake = installFakeOrvel();
    resetStorageHelperForTests({ now: () => T0, sleep: async () => undefined });
  });
  afterEach(() => {
    fake.uninstall();
    vi.restoreAllMocks();
  });

  it('writes the flag with the grant time, and an unreadable consent counts as not granted', async () => {
    await setMonitoringConsent(true, T0);
    expect(await getMonitoringConsent()).toBe(true);
    expect(await StorageHelper.getItem('diagnostic_data_consent_granted_at')).toBe(T0);
    await setMonitoringConsent(false, T0 + 1);
    expect(await StorageHelper.getItem('diagnostic_data_consent_granted_at')).toBe(0);
    localStorage.setItem('diagnostic_data_consent', '{oops');
    expect(await getMonitoringConsent()).toBe(false);
  });
});
