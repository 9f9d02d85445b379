import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import type { ReceiveSeed } from '../../receive-context/envelope';
import type { Baseline } from '../../receive-context/descriptor';
import { MonitoringService } from '../monitoringService';
import type { BarrierDispatch, TransitionTransport } from './baselineBarrier';
import { MonitoringTransitions } from './monitoringTransitions';

const quiet = { log: () => undefined, info: () => undefined, warn: () => undefined, error: () => undefined };
const streams = ['student-a', 'student-b', 'student-c'].map((clientId) => ({ clientId }));

function setup(options: { seed?: boolean; duringBarrier?: (monitoring: MonitoringService) => void } = {}) {
  const timers = new FakeTimers();
  const monitoring = new MonitoringService({ timers, log: quiet });
  monitoring.updateMonitoringState({ isMonitoring: true, activeStreams: streams });
  const holds: { hold: boolean; focusedClientId: string | null }[] = [];
  const dispatched: { ids: string[]; baseline: unknown }[] = [];
  const quality: { id: string | 'all'; mode: string; options: Record<string, unknown> }[] = [];
  let epoch = 0;
  const transport: TransitionTransport = {
    dispatchTeacherReceiveContextForStudents: (ids, _context, { seed }) => {
      dispatched.push({ ids, baseline: seed.targetBaseline });
      options.duringBarrier?.(monitoring);
      return ids.map<BarrierDispatch>((studentId) => ({
        studentId,
        status: 'dispatched',
        requestId: `r-${studentId}`,
        lineageId: seed.lineageId,
        epoch: seed.epoch,
      }));
    },
    waitForTeacherReceiveContextAcks: async (sent) => ({
      acknowledged: sent.map((d) => d.studentId),
      timedOut: [],
      other: [],
    }),
    setSiblingThumbnailEmitHold: ({ hold, focusedClientId }) => holds.push({ hold, focusedClientId }),
    requestQualityControlForAll: (mode, opts) => quality.push({ id: 'all', mode, options: opts }),
    requestQualityControl: (id, mode, opts) => {
      quality.push({ id, mode, options: opts });
      return true;
    },
  };
  const seeds = {
    prepare: (target: Baseline): ReceiveSeed | null =>
      options.seed === false
        ? null
        : {
            teacherId: 'teacher-1',
            lineageId: 'lin',
            epoch: ++epoch,
            targetBaseline: target,
            currentBaseline: 'dc-only',
          },
    forDispatchAfterBarrier: (prepared: ReceiveSeed) => prepared,
  };
  const transitions = new MonitoringTransitions({
    monitoring,
    transport,
    seeds,
    directTargets: () => [],
    isMobileStudent: () => false,
    log: quiet,
  });
  return { timers, monitoring, transitions, holds, dispatched, quality };
}

describe('focused realtime', () => {
  it('holds the siblings, switches the student to video and selects it', async () => {
    const { transitions, monitoring, holds, dispatched } = setup();
    const snapshot = await transitions.enterFocusedRealtime({
      context: 'double-click',
      stream: { clientId: 'student-a' },
      activeStreams: streams,
    });
    expect(holds).toEqual([{ hold: true, focusedClientId: 'student-a' }]);
    expect(dispatched).toEqual([{ ids: ['student-a'], baseline: 'video' }]);
    expect(snapshot).toMatchObject({ isRealtimeMode: true, isMonitoring: false, selectedClientId: 'student-a' });
    expect(monitoring.getPendingRealtimeAuthorityIntent()).toMatchObject({ kind: 'focused-realtime' });
    // The grid's authority waits for the focused video's first frame, which releases it.
    expect(monitoring.isRealtimeReleasePending()).toBe(true);
    monitoring.logRealtimeNegotiationTrace({ stage: 'first-frame', clientId: 'student-a' });
    expect(monitoring.isRealtimeReleasePending()).toBe(false);
  });

  it.each([
    [
      'the intent is cleared: the grid is restored',
      (m: MonitoringService) => m.clearRealtimeAuthorityIntent(),
      { isMonitoring: true, isRealtimeMode: false, selectedClientId: null },
      [
        { ids: ['student-a'], baseline: 'video' },
        { ids: ['student-a', 'student-b', 'student-c'], baseline: 'dc-only' },
      ],
    ],
    [
      'a realtime grid takes over: only the hold goes',
      (m: MonitoringService) =>
        m.primeRealtimeAuthorityIntent({ kind: 'realtime-grid', context: 'grid', targetClientIds: ['student-b'] }),
      { isRealtimeMode: false, selectedClientId: null },
      [{ ids: ['student-a'], baseline: 'video' }],
    ],
  ])('changed during the barrier, %s', async (_what, change, view, barriers) => {
    const { transitions, holds, dispatched } = setup({ duringBarrier: (m) => dispatched.length === 1 && change(m) });
    const snapshot = await transitions.enterFocusedRealtime({
      context: 'double-click',
      stream: { clientId: 'student-a' },
      activeStreams: streams,
    });
    expect(snapshot).toMatchObject(view);
    expect(holds[0]).toEqual({ hold: true, focusedClientId: 'student-a' });
    expect(holds.at(-1)).toEqual({ hold: false, focusedClientId: null });
    expect(dispatched).toEqual(barriers);
  });

  it('a barrier without a seed throws its text and releases the hold', async () => {
    const { transitions, holds } = setup({ seed: false });
    await expect(
      transitions.enterFocusedRealtime({ context: 'x', stream: { clientId: 'student-a' }, activeStreams: streams }),
    ).rejects.toThrow('Teacher baseline prepared seed unavailable for video');
    expect(holds).toEqual([
      { hold: true, focusedClientId: 'student-a' },
      { hold: false, focusedClientId: null },
    ]);
  });

  it('the return runs dc-only for the focused student first and resumes every student in a new epoch', async () => {
    const { transitions, monitoring, dispatched, quality, holds } = setup();
    await transitions.enterFocusedRealtime({
      context: 'in',
      stream: { clientId: 'student-b' },
      activeStreams: streams,
    });
    const before = monitoring.getMonitoringState().surveillanceReturnEpoch;
    expect(monitoring.isRealtimeReleasePending()).toBe(true);
    const snapshot = await transitions.returnFromFocusedRealtime({
      context: 'out',
      activeStreams: streams,
      selectedStream: { clientId: 'student-b' },
    });
    expect(dispatched[1]).toEqual({ ids: ['student-b', 'student-a', 'student-c'], baseline: 'dc-only' });
    expect(snapshot.surveillanceReturnEpoch).toBeGreaterThan(before);
    expect(snapshot).toMatchObject({ isMonitoring: true, isRealtimeMode: false, realtimeIntent: null });
    expect(quality.map((q) => q.id)).toEqual(['student-b', 'student-a', 'student-c']);
    expect(quality[0].options).toMatchObject({
      expectsSurveillanceResume: true,
      surveillanceResumeEpoch: snapshot.pendingEpoch,
    });
    expect(holds.slice(1).every((h) => !h.hold)).toBe(true);
    // Back on the grid before the video came: the pending release is cancelled.
    expect(monitoring.isRealtimeReleasePending()).toBe(false);
  });
});

describe('realtime grid', () => {
  it('start sends count:1 to all; stop runs dc-only for the grid and every active stream and resumes each', async () => {
    const { transitions, dispatched, quality } = setup();
    const started = await transitions.startRealtimeGrid({ context: 'grid-on', activeStreams: streams });
    expect(started).toMatchObject({ isMonitoring: true, isRealtimeMode: true });
    expect(quality).toEqual([{ id: 'all', mode: 'count:1', options: { authoritySource: 'authoritative' } }]);
    quality.length = 0;
    // A grid student no longer on the active-stream list goes back all the same.
    const stopped = await transitions.stopRealtimeGrid({
      context: 'grid-off',
      activeStreams: streams.slice(1),
      p2pStudentIds: ['student-a'],
    });
    expect(dispatched.map((d) => d.baseline)).toEqual(['video', 'dc-only']);
    expect(dispatched[1].ids).toEqual(['student-a', 'student-b', 'student-c']);
    expect(stopped).toMatchObject({ isRealtimeMode: false });
    expect(quality.map((q) => [q.id, q.options.expectsSurveillanceResume])).toEqual([
      ['student-a', true],
      ['student-b', true],
      ['student-c', true],
    ]);
  });
});

describe('barrier acknowledgements', () => {
  it('splits students into acknowledged, pending and skipped when waiting per student', async () => {
    const result = await new MonitoringTransitions({
      monitoring: new MonitoringService({ timers: new FakeTimers(), log: quiet }),
      transport: {
        dispatchTeacherReceiveContextForStudent: (studentId) => ({
          studentId,
          status: studentId === 'student-c' ? 'unavailable' : 'dispatched',
          requestId: 'r',
          lineageId: 'lin',
          epoch: 1,
        }),
        waitForTeacherReceiveContextAck: async (d) => d.studentId === 'student-a',
        setSiblingThumbnailEmitHold: () => undefined,
        requestQualityControlForAll: () => undefined,
        requestQualityControl: () => true,
      },
      seeds: {
        prepare: (target) => ({ teacherId: 't', lineageId: 'lin', epoch: 1, targetBaseline: target }),
        forDispatchAfterBarrier: () => null,
      },
      directTargets: () => [],
      isMobileStudent: () => false,
      log: quiet,
    }).prepareBaselineSwitchBarrier({
      context: 'c',
      targetBaseline: 'dc-only',
      studentIds: ['student-a', 'student-b', 'student-c', 'student-a'],
    });
    expect(result).toMatchObject({
      acknowledged: ['student-a'],
      pending: ['student-b'],
      blocked: ['student-c'],
      results: { 'student-a': 'acknowledged', 'student-b': 'timed-out', 'student-c': 'skipped' },
    });
    expect(result.ingress.descriptor).toMatchObject({ targetBaseline: 'dc-only', expectedPhase: 'SURVEILLANCE' });
  });
});
