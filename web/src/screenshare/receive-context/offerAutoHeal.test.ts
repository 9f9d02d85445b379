// The teacher's heal of a rejected student offer on fake time.
import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { classifyOfferRejection, offerHealCooldownMs, OrvelTeacherReceiveOfferAutoHeal } from './offerAutoHeal';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function setup(over: { teacher?: boolean; nativeTarget?: boolean; offerSent?: boolean } = {}) {
  const timers = new FakeTimers();
  const steps: string[] = [];
  const requests: Record<string, unknown>[] = [];
  const diag: string[] = [];
  const heal = new OrvelTeacherReceiveOfferAutoHeal({
    timers,
    log: { info: vi.fn(), warn: vi.fn() },
    isTeacher: () => over.teacher ?? true,
    resetReceivePath: (id, key) => void steps.push(`reset:${id}:${key}`),
    sendAnswerRejected: (id, reasonClass) => void steps.push(`rejected:${id}:${reasonClass}`),
    redispatchReceiveContext: (id) => void steps.push(`redispatch:${id}`),
    isNativeBroadcastTarget: () => over.nativeTarget ?? false,
    scheduleFanoutKeyframe: () => void steps.push('keyframe'),
    requestOffer: async (id, metadata) => {
      requests.push({ id, ...metadata });
      return over.offerSent ?? true;
    },
    diag: ({ cause }) => void diag.push(cause),
  });
  const reject = (
    error = 'Failed to set remote answer',
    metadata: Record<string, unknown> | null = { lineageId: 'l-1' },
  ) =>
    heal.autoHealRejectedStudentOffer({
      fromClientId: 'student-1',
      peerKey: 'recv-student-1',
      error: new Error(error),
      metadata,
      source: 'test',
    });
  return { timers, heal, steps, requests, diag, reject };
}

describe('offer auto-heal', () => {
  it.each([
    ['Order of m-lines in answer does not match', 'MLINE_MISMATCH'],
    ['bad mline', 'MLINE_MISMATCH'],
    ['Invalid negotiation metadata', 'INVALID_METADATA'],
    ['contract session mismatch', 'INVALID_METADATA'],
    ['Failed to execute setRemoteDescription', 'TRANSPORT_MISMATCH'],
    ['Called in wrong state: stable', 'TRANSPORT_MISMATCH'],
    ['The RTCPeerConnection is closed', 'TRANSPORT_MISMATCH'],
    ['something else', 'AUTHORITY_MISMATCH'],
  ])('classifies "%s" as %s', (text, reasonClass) => {
    expect(classifyOfferRejection(new Error(text))).toBe(reasonClass);
  });

  it('cool-down doubles from 3 s and stops at 30 s', () => {
    expect([1, 2, 3, 4, 5, 6, 9].map(offerHealCooldownMs)).toEqual([
      3_000, 6_000, 12_000, 24_000, 30_000, 30_000, 30_000,
    ]);
  });

  it('a hard recovery resets the path, tells the student, redispatches its context and asks for a fresh offer', async () => {
    const { reject, steps, requests, diag } = setup({ nativeTarget: true });
    expect(reject('Called in wrong state')).toBe(true);
    await flush();
    expect(steps).toEqual([
      'reset:student-1:recv-student-1',
      'rejected:student-1:TRANSPORT_MISMATCH',
      'redispatch:student-1',
      'keyframe',
    ]);
    expect(requests).toEqual([{ id: 'student-1', lineageId: 'l-1', reason: 'offer_auto_heal' }]);
    expect(diag).toEqual(['hard_recovery']);
  });

  it('leaves a student failure and a non-student to propagate', () => {
    expect(setup({ teacher: false }).reject()).toBe(false);
    const { heal } = setup();
    expect(
      heal.autoHealRejectedStudentOffer({
        fromClientId: 'teacher-2',
        peerKey: 'x',
        error: 'e',
        metadata: null,
        source: 't',
      }),
    ).toBe(false);
  });

  it('without metadata no offer is requested', async () => {
    const { reject, requests, steps } = setup();
    reject('x', null);
    await flush();
    expect(steps).toContain('redispatch:student-1');
    expect(requests).toEqual([]);
  });

  it('a second failure within 3 s is deferred and runs only with an unchanged fence', async () => {
    const { reject, timers, steps, diag } = setup();
    reject();
    await flush();
    timers.advance(1_000);
    reject();
    expect(diag).toEqual(['hard_recovery', 'recovery_scheduled']);
    timers.advance(1_999);
    expect(steps.filter((s) => s.startsWith('reset'))).toHaveLength(1);
    timers.advance(1);
    await flush();
    expect(steps.filter((s) => s.startsWith('reset'))).toHaveLength(2);

    // Two failures in the next cool-down (6 s) leave one deferred heal, not two.
    reject();
    timers.advance(1_000);
    reject();
    timers.advance(60_000);
    await flush();
    expect(steps.filter((s) => s.startsWith('reset'))).toHaveLength(3);
  });

  it('a deferred heal is dropped when the path recovered meanwhile', async () => {
    const { reject, timers, steps, heal } = setup();
    reject();
    await flush();
    reject();
    heal.noteAnswerSent('student-1');
    timers.advance(3_000);
    await flush();
    expect(steps.filter((s) => s.startsWith('reset'))).toHaveLength(1);
  });

  it('asks once more after 3.5 s unless an answer went out; a failed ask is reported', async () => {
    const quiet = setup();
    quiet.reject();
    await flush();
    quiet.heal.noteAnswerSent('student-1');
    quiet.timers.advance(3_500);
    await flush();
    expect(quiet.requests).toHaveLength(1);

    const stuck = setup({ offerSent: false });
    stuck.reject();
    await flush();
    stuck.timers.advance(3_499);
    expect(stuck.requests).toHaveLength(1);
    stuck.timers.advance(1);
    await flush();
    expect(stuck.requests.map((r) => r.reason)).toEqual(['offer_auto_heal', 'offer_auto_heal_watchdog']);
    expect(stuck.diag).toContain('watchdog_request_offer_failed');
  });
});
