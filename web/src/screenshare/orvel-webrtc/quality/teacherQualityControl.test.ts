import { describe, expect, it, vi } from 'vitest';
import { FakeTimers, runOnFakeTime } from '../../../testing/fakeTimers';
import {
  TeacherQualityControl,
  type PendingResume,
  type QualityControlMessage,
  type TeacherQualityDeps,
} from './teacherQualityControl';
import { isRealtimeClassMode, isSurveillanceClassMode, teacherCurrentMode } from './qualityModes';

const quiet = { info: () => undefined, warn: () => undefined };

function setup(over: Partial<TeacherQualityDeps> & { pending?: PendingResume; held?: string | null } = {}) {
  const timers = new FakeTimers();
  const sent: { studentId: string; message: QualityControlMessage }[] = [];
  const open = new Map<string, boolean>([
    ['student-a', true],
    ['student-b', true],
  ]);
  const deps: TeacherQualityDeps = {
    timers,
    log: quiet,
    channel: (id) =>
      open.has(id)
        ? {
            isOpen: () => open.get(id) === true,
            send: (message) => {
              sent.push({ studentId: id, message });
              return true;
            },
          }
        : null,
    channelStudents: () => [...open.keys()],
    directTargets: () => ['student-a', 'student-b'],
    receivePreference: () => 'auto',
    isPresentationSource: () => false,
    isBrowserReceiver: () => false,
    bindRemoteVideo: vi.fn(),
    noteModeSent: vi.fn(),
    authority: {
      heldMode: () => over.held ?? null,
      pendingResume: () => over.pending ?? { active: false, epoch: 0, mode: null, allowed: false },
      sync: vi.fn(),
      resumeDispatchMustWait: () => false,
      committedSeed: () => true,
      markDispatched: vi.fn(),
      markExhausted: vi.fn(),
      chainRerequestCount: () => 0,
      chainId: () => 'chain-1',
    },
    nativeBroadcast: { enabled: () => false, applyPreset: vi.fn() },
    redeliverDcOnly: vi.fn(),
    requestReverseOffer: vi.fn(),
    ...over,
  };
  const control = new TeacherQualityControl(deps);
  const settle = () =>
    runOnFakeTime(
      timers,
      Promise.resolve().then(() => undefined),
    );
  return { timers, sent, open, deps, control, settle };
}

const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

describe('quality mode classes', () => {
  it.each([
    ['realtime', true, false],
    ['auto', true, false],
    ['count:1', true, false],
    ['count:2', false, true],
    ['count:16', false, true],
    ['thumbnail', false, true],
    ['bogus', false, false],
  ])('%s: realtime %s, surveillance %s', (mode, realtime, surveillance) => {
    expect([isRealtimeClassMode(mode), isSurveillanceClassMode(mode)]).toEqual([realtime, surveillance]);
  });

  it('the teacher mode takes its sources in order and falls back to 30 streams on error', () => {
    const base = {
      authoritativeMode: 'count:12',
      authorityActive: false,
      pendingAuthorityMode: null,
      canonicalSurveillanceMode: null,
      nativeBroadcastMode: null,
      isRealtimeMode: false,
      isMonitoring: true,
      activeStreamCount: 5,
      selected: false,
      adaptive: (n: number) => `count:${n}`,
    };
    expect(teacherCurrentMode(() => ({ ...base, authorityActive: true }))).toBe('count:12');
    expect(teacherCurrentMode(() => base)).toBe('count:5');
    expect(teacherCurrentMode(() => ({ ...base, isRealtimeMode: true }))).toBe('count:1');
    expect(teacherCurrentMode(() => ({ ...base, canonicalSurveillanceMode: 'count:3' }))).toBe('count:3');
    expect(
      teacherCurrentMode(() => {
        throw new Error('broken');
      }),
    ).toBe('count:30');
  });
});

describe('requestQualityControl and the per-path queue', () => {
  it('sends at most one different mode per 1,200 ms and never the same mode twice', async () => {
    const { control, sent, timers, deps } = setup();
    control.requestQualityControl('student-a', 'count:4');
    await flush();
    control.requestQualityControl('student-a', 'count:8');
    await flush();
    control.requestQualityControl('student-a', 'count:4');
    await flush();
    expect(sent.map((s) => s.message.mode)).toEqual(['count:4']);
    timers.advance(1_200);
    control.requestQualityControl('student-a', 'count:8');
    await flush();
    expect(sent.map((s) => s.message.mode)).toEqual(['count:4', 'count:8']);
    expect(sent[1].message).toEqual({
      type: 'quality-control',
      mode: 'count:8',
      forceResume: false,
      expectsSurveillanceResume: false,
      surveillanceResumeChainId: null,
      surveillanceResumeEpoch: null,
      surveillanceResumeRerequestCount: 0,
    });
    // Only the modes that went out are recorded as what the student sends.
    expect(vi.mocked(deps.noteModeSent).mock.calls).toEqual([
      ['student-a', 'count:4'],
      ['student-a', 'count:8'],
    ]);
  });

  it('refuses a student without a channel and waits for a closed one to open', async () => {
    const { control, sent, open, timers } = setup();
    const warn = vi.spyOn(quiet, 'warn');
    expect(control.requestQualityControl('student-z', 'count:4')).toBe(false);
    expect(warn).toHaveBeenCalledWith('[QualityControl] No DataChannel found for: send-student-z');
    open.set('student-b', false);
    expect(control.requestQualityControl('student-b', 'count:4')).toBe(true);
    timers.advance(1_000);
    open.set('student-b', true);
    await runOnFakeTime(timers, flush());
    timers.advance(200);
    await flush();
    expect(sent.map((s) => s.studentId)).toEqual(['student-b']);
    warn.mockRestore();
  });

  it('drops a send whose channel stays closed past the open wait', async () => {
    const { control, sent, open, timers } = setup();
    open.set('student-a', false);
    control.requestQualityControl('student-a', 'count:4');
    for (let i = 0; i < 40; i += 1) {
      timers.advance(100);
      await flush();
    }
    open.set('student-a', true);
    timers.advance(100);
    await flush();
    expect(sent).toEqual([]);
  });

  it('a presentation source gets realtime whatever is asked', async () => {
    const { control, sent, deps } = setup({ isPresentationSource: (id) => id === 'student-a' });
    control.requestQualityControl('student-a', 'count:4');
    await flush();
    expect(sent.map((s) => s.message.mode)).toEqual(['realtime']);
    expect(deps.bindRemoteVideo).toHaveBeenCalledWith('student-a');
  });

  it('a surveillance path refuses a realtime mode unless it is an authoritative override', async () => {
    const { control, sent, timers } = setup();
    control.requestQualityControl('student-a', 'count:4');
    await flush();
    timers.advance(100);
    expect(control.requestQualityControl('student-a', 'count:1')).toBe(false);
    expect(control.requestQualityControl('student-a', 'count:1', { authoritySource: 'authoritative' })).toBe(true);
    await flush();
    // The override also bypasses the 1,200 ms throttle.
    expect(sent.map((s) => s.message.mode)).toEqual(['count:4', 'count:1']);
  });

  it('a surveillance mode marks the resume chain of its epoch dispatched', async () => {
    const { control, deps } = setup({ pending: { active: true, epoch: 7, mode: 'count:4', allowed: true } });
    control.requestQualityControl('student-a', 'count:4');
    await flush();
    expect(deps.authority.markDispatched).toHaveBeenCalledWith('student-a', 7);
  });
});

describe('requestQualityControlForAll', () => {
  it.each([
    ['count:4', true, ['count:4', 'count:4']],
    ['high', true, []],
    ['count:4', false, ['count:4', 'count:4']],
    ['count:1', false, ['count:1', 'count:1']],
  ])('%s with native broadcast %s sends %j', async (mode, native, expected) => {
    const applyPreset = vi.fn();
    const { control, sent } = setup({ nativeBroadcast: { enabled: () => native, applyPreset } });
    control.requestQualityControlForAll(mode, { authoritySource: 'authoritative' });
    await flush();
    expect(sent.map((s) => s.message.mode)).toEqual(expected);
    expect(applyPreset).toHaveBeenCalledTimes(native ? 1 : 0);
    if (native) expect(applyPreset).toHaveBeenCalledWith(mode);
  });

  it('re-delivers dc-only to the targets a pending resume did not reach, once a seed is committed', () => {
    const pending = { active: true, epoch: 3, mode: 'count:4', allowed: true };
    const a = setup({ pending, channelStudents: () => ['student-a'] });
    a.control.requestQualityControlForAll('count:4');
    expect(a.deps.redeliverDcOnly).toHaveBeenCalledWith(['student-a', 'student-b'], expect.any(String));

    const b = setup({ pending, channelStudents: () => ['student-a'] });
    b.deps.authority.committedSeed = () => false;
    b.control.requestQualityControlForAll('count:4');
    expect(b.deps.redeliverDcOnly).not.toHaveBeenCalled();
  });
});

describe('receipt re-collection', () => {
  const input = {
    studentId: 'student-a',
    epoch: 5,
    canonicalBaseline: 'dc-only',
    adaptiveMode: 'count:2',
    restoreAllowed: true,
    reverseOfferAllowed: true,
  };
  const pending = { active: true, epoch: 5, mode: 'count:4', allowed: true };

  it('asks again once, forced, with the re-collection reason; then marks the chain exhausted', async () => {
    const { control, sent, deps } = setup({ pending });
    control.recollectReceipt(input);
    await flush();
    expect(sent.map((s) => s.message)).toEqual([
      expect.objectContaining({
        mode: 'count:4',
        forceResume: true,
        expectsSurveillanceResume: true,
        surveillanceResumeEpoch: 5,
        surveillanceResumeRerequestCount: 1,
      }),
    ]);
    control.recollectReceipt(input);
    expect(deps.authority.markExhausted).toHaveBeenCalledWith(
      'student-a',
      5,
      'monitoring-current-epoch-recollection-timeout',
    );
  });

  it.each([
    ['another baseline', { canonicalBaseline: 'video' }],
    ['another epoch', { epoch: 4 }],
    ['no restore authority', { restoreAllowed: false }],
  ])('does nothing for %s', async (_what, patch) => {
    const { control, sent, deps } = setup({ pending });
    control.recollectReceipt({ ...input, ...patch });
    await flush();
    expect(sent).toEqual([]);
    expect(deps.requestReverseOffer).not.toHaveBeenCalled();
  });

  it('without a channel marks the chain dispatched and asks for a reverse offer', () => {
    const { control, deps, open } = setup({ pending });
    open.delete('student-a');
    control.recollectReceipt(input);
    expect(deps.authority.markDispatched).toHaveBeenCalledWith('student-a', 5);
    expect(deps.requestReverseOffer).toHaveBeenCalledWith('student-a');
  });
});

describe('request-quality from a student', () => {
  it('acknowledges an expected resume and answers once with the response mode', async () => {
    const { control, sent, timers } = setup();
    const acknowledge = vi.fn();
    const decide = { acknowledge, responseMode: (expects: boolean) => (expects ? 'count:4' : 'count:8') };
    const request = { type: 'request-quality', expectsSurveillanceResume: true, surveillanceResumeEpoch: 3 };
    control.handleRequestQuality('student-a', request, decide);
    await flush();
    timers.advance(1_500);
    control.handleRequestQuality('student-a', request, decide);
    await flush();
    expect(acknowledge).toHaveBeenCalledTimes(2);
    expect(
      sent.map((s) => [s.message.mode, s.message.expectsSurveillanceResume, s.message.surveillanceResumeEpoch]),
    ).toEqual([['count:4', true, 3]]);
  });
});
