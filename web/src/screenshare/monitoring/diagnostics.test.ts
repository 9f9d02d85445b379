import { describe, expect, it, vi } from 'vitest';
import {
  forgetScreenShareDiagKeys,
  reportScreenShareDiag,
  reportScreenShareDiagOnce,
  screenShareDiagCode,
  type ScreenShareDiagEvent,
} from './diagnostics';
import { createTeacherReceivePreferences } from '../../services/settings/receivePreferences';

const event = (fields: Partial<ScreenShareDiagEvent> = {}): ScreenShareDiagEvent => ({
  lane: 'teacher_broadcast',
  role: 'send',
  phase: 'signaling',
  outcome: 'ok',
  cause: 'offer sent',
  message: 'offer sent',
  ...fields,
});

const sink = () => ({
  info: vi.fn(async () => undefined),
  warn: vi.fn(async () => undefined),
  error: vi.fn(async () => undefined),
});

describe('screen-share diagnostics', () => {
  it.each([
    [event(), 'TEACHER_BROADCAST_SEND_SIGNALING_OK_OFFER_SENT'],
    [event({ cause: '--ice/failed (timeout)!!' }), 'TEACHER_BROADCAST_SEND_SIGNALING_OK_ICE_FAILED_TIMEOUT'],
    [event({ cause: null }), 'TEACHER_BROADCAST_SEND_SIGNALING_OK'],
    [event({ cause: '***' }), 'TEACHER_BROADCAST_SEND_SIGNALING_OK'],
    [event({ outcome: 'fail', cause: 'x'.repeat(200) }), `TEACHER_BROADCAST_SEND_SIGNALING_FAIL_${'X'.repeat(52)}`],
  ])('code of %o is %s', (input, code) => {
    expect(screenShareDiagCode(input)).toBe(code);
    expect(code.length).toBeLessThanOrEqual(90);
  });

  it.each([
    { fields: {}, level: 'info', backend: 'none' },
    { fields: { cloud: true }, level: 'info', backend: 'log' },
    { fields: { outcome: 'fail' as const }, level: 'warn', backend: undefined },
    { fields: { outcome: 'fail' as const, terminal: true }, level: 'error', backend: undefined },
  ])('an event with $fields is $level', ({ fields, level, backend }) => {
    const s = sink();
    reportScreenShareDiag(event({ ...fields, clientId: 's1' }), s);
    const calls = s[level as 'info' | 'warn' | 'error'].mock.calls as unknown as [
      { sinks?: { backend?: string }; context: { tags: Record<string, unknown> } },
    ][];
    expect(calls).toHaveLength(1);
    const [input] = calls[0];
    expect(input).toMatchObject({ module: 'screen-share-diag', origin: 'js-network', context: { clientId: 's1' } });
    expect(input.sinks?.backend).toBe(backend);
    expect(input.context.tags).toMatchObject({
      lane: 'teacher_broadcast',
      role: 'send',
      phase: 'signaling',
      cause: 'offer sent',
    });
  });

  it('reports a key once until its prefix is forgotten', () => {
    const s = sink();
    expect(reportScreenShareDiagOnce('room:1:a', event(), s)).toBe(true);
    expect(reportScreenShareDiagOnce('room:1:a', event(), s)).toBe(false);
    expect(reportScreenShareDiagOnce('room:2:a', event(), s)).toBe(true);
    forgetScreenShareDiagKeys('room:1:');
    expect(reportScreenShareDiagOnce('room:1:a', event(), s)).toBe(true);
    expect(reportScreenShareDiagOnce('room:2:a', event(), s)).toBe(false);
    expect(s.info).toHaveBeenCalledTimes(3);
  });
});

describe('teacher receive preferences', () => {
  it('starts at auto and tells listeners only of real changes, surviving a failing listener', () => {
    const log = { warn: vi.fn() };
    const store = createTeacherReceivePreferences(log);
    expect(store.get()).toEqual({ surveillance: 'auto', realtime: 'auto' });
    const heard: unknown[] = [];
    store.subscribe(() => {
      throw new Error('broken');
    });
    store.subscribe((next, previous) => heard.push([next.realtime, previous.realtime]));
    store.update({ realtime: 'high' });
    store.update({ realtime: 'high', surveillance: 'bogus' });
    store.update({ surveillance: 'low' });
    expect(heard).toEqual([
      ['high', 'auto'],
      ['high', 'high'],
    ]);
    expect(store.get()).toEqual({ surveillance: 'low', realtime: 'high' });
    expect(log.warn.mock.calls.map((call) => call[0])).toEqual([
      '[TeacherReceivePreferences] LISTENER_FAILED',
      '[TeacherReceivePreferences] LISTENER_FAILED',
    ]);
  });
});
