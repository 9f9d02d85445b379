import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import type { ActiveStreamRecord } from '../manager/activeStreams';
import {
  adaptiveThumbnailQualityControl,
  MonitoringService,
  type DeliveredThumbnail,
  type MonitoringServiceDeps,
} from './monitoringService';
import type { ReceiveLevel } from '../../services/settings/receivePreferences';

const student = (clientId: string): ActiveStreamRecord => ({
  clientId,
  authoritativeSource: 'dc-thumbnail',
  sessionId: `recv-${clientId}`,
});

function setup(extra: Partial<MonitoringServiceDeps> = {}) {
  const timers = new FakeTimers();
  const log = { log: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const diagOnce = vi.fn();
  const service = new MonitoringService({ timers, log, diagOnce, ...extra });
  const delivered: DeliveredThumbnail[] = [];
  const start = () => service.startMonitoring({ onThumbnailReceived: (t) => delivered.push(t) });
  const send = (clientId: string, timestamp: number, extraFields: Record<string, unknown> = {}) =>
    service.handleDataChannelThumbnail({
      clientId,
      timestamp,
      imageBase64: `img-${clientId}-${timestamp}`,
      ...extraFields,
    });
  const logged = (code: string) =>
    [...log.log.mock.calls, ...log.warn.mock.calls].filter((call) => String(call[0]).includes(code)).length;
  // The grid with its students, a focus view and the way back: opens a return epoch.
  const grid = (...ids: string[]) =>
    service.updateMonitoringState({ isMonitoring: true, activeStreams: ids.map(student) });
  const focusAndBack = () => {
    service.updateMonitoringState({ isRealtimeMode: true, selectedStream: student('s1') });
    service.updateMonitoringState({ isRealtimeMode: false, selectedStream: null });
    return service.getMonitoringState().surveillanceReturnEpoch;
  };
  return { timers, log, diagOnce, service, delivered, start, send, logged, grid, focusAndBack };
}

describe('thumbnail intake', () => {
  it.each([
    {
      name: 'an older picture with another correlation id is refused',
      sends: [
        ['s1', 200],
        ['s1', 100],
      ],
      delivered: ['s1:200'],
    },
    {
      name: 'the same timestamp with another correlation id is refused',
      sends: [
        ['s1', 200],
        ['s1', 200, 'other'],
      ],
      delivered: ['s1:200'],
    },
    {
      name: 'the same picture twice is delivered once',
      sends: [
        ['s1', 200],
        ['s1', 200],
      ],
      delivered: ['s1:200'],
    },
    {
      name: 'newer pictures and other students pass',
      sends: [
        ['s1', 200],
        ['s2', 100],
        ['s1', 300],
      ],
      delivered: ['s1:200', 's2:100', 's1:300'],
    },
  ])('$name', ({ sends, delivered: expected }) => {
    const t = setup();
    t.start();
    for (const [id, ts, correlationId] of sends)
      t.send(id as string, ts as number, correlationId ? { correlationId } : {});
    expect(t.delivered.map((d) => d.correlationId)).toEqual(expected);
    expect(t.service.getCommittedCurrentSurveillanceFrame('s1')?.correlationId).toBe(
      expected.filter((c) => c.startsWith('s1')).at(-1),
    );
  });

  it('holds the newest picture per student without a callback and delivers it once on start', () => {
    const t = setup();
    t.send('s1', 100);
    t.send('s1', 200);
    t.send('s2', 50);
    expect(t.delivered).toEqual([]);
    t.start();
    expect(t.delivered.map((d) => d.correlationId)).toEqual(['s1:200', 's2:50']);
    t.service.updateCallbacks({});
    expect(t.delivered).toHaveLength(2);
  });

  it('reports a missing callback once per student while monitoring and refuses callback updates when inactive', () => {
    const t = setup();
    expect(t.service.updateCallbacks({ onThumbnailReceived: () => undefined })).toBe(false);
    t.service.startMonitoring({});
    t.send('s1', 100);
    t.send('s1', 200);
    t.send('s2', 100);
    expect(t.diagOnce.mock.calls.map((call) => [call[1].cause, call[1].clientId])).toEqual([
      ['no_ui_callback', 's1'],
      ['no_ui_callback', 's2'],
    ]);
  });

  it('logs a slow delivery at most once per 5 s per student', () => {
    const t = setup();
    t.start();
    const slow = (id: string, ts: number) => t.send(id, ts, { receivedAt: t.timers.now() - 2_500 });
    slow('s1', 1);
    t.timers.advance(1_000);
    slow('s1', 2);
    slow('s2', 1);
    expect(t.logged('DC_THUMBNAIL_DELIVERY_LATENCY_HIGH')).toBe(2);
    t.timers.advance(4_000);
    slow('s1', 3);
    t.send('s1', 4);
    expect(t.logged('DC_THUMBNAIL_DELIVERY_LATENCY_HIGH')).toBe(3);
  });

  it('keeps delivering to other listeners when one throws, and reports the failure once', () => {
    const t = setup();
    t.start();
    const seen: string[] = [];
    t.service.addThumbnailListener('bad', () => {
      throw new Error('boom');
    });
    t.service.addThumbnailListener('good', (thumb) => seen.push(thumb.correlationId));
    t.send('s1', 1);
    t.send('s1', 2);
    expect(seen).toEqual(['s1:1', 's1:2']);
    const keys = t.diagOnce.mock.calls.filter((call) => call[1].cause === 'ui_listener_exception').map((c) => c[0]);
    expect(new Set(keys).size).toBe(1);
  });
});

describe('return to the grid', () => {
  it('opens an epoch and demotes the committed pictures to carry-overs', () => {
    const t = setup();
    t.start();
    t.grid('s1', 's2');
    t.send('s1', 100);
    const epoch = t.focusAndBack();
    expect(epoch).toBe(1);
    const pending = t.service.getPendingSurveillanceResumeState();
    expect(pending).toMatchObject({ mode: 'count:2', epoch: 1, active: true, source: 'monitoring-transition' });
    expect(t.service.getCommittedCurrentSurveillanceFrame('s1')).toBeNull();
    expect(t.service.getFallbackCommittedSurveillanceFrame('s1')?.correlationId).toBe('s1:100');
    expect(t.service.getThumbnailRenderState('s1')).toEqual({
      renderState: 'waiting',
      reason: 'fresh-surveillance-epoch-pending',
    });
  });

  it.each([
    {
      name: 'two distinct fresh receipts',
      steps: [
        ['s1', 200],
        ['s2', 200],
      ],
      steadyAfterMs: 0,
    },
    { name: 'one fresh receipt, by timer 250 ms later', steps: [['s1', 200]], steadyAfterMs: 250 },
    {
      name: 'the same picture twice counts once',
      steps: [
        ['s1', 200],
        ['s1', 200],
      ],
      steadyAfterMs: 250,
    },
  ])('reaches steady state with $name', ({ steps, steadyAfterMs }) => {
    const t = setup();
    t.start();
    t.grid('s1', 's2');
    t.focusAndBack();
    for (const [id, ts] of steps) t.send(id as string, ts as number);
    const steady = () => t.service.getPendingSurveillanceResumeState().steadyStateReached;
    if (steadyAfterMs > 0) {
      expect(steady()).toBe(false);
      t.timers.advance(steadyAfterMs - 1);
      expect(steady()).toBe(false);
      t.timers.advance(1);
    }
    expect(steady()).toBe(true);
    // Settled: the pending mode clears when the return's hold window ends.
    t.timers.advance(1_800);
    expect(t.service.getPendingSurveillanceResumeState()).toMatchObject({ mode: null, epoch: 0 });
  });

  it('a live render 250 ms after the first fresh receipt settles the return', () => {
    const t = setup();
    t.start();
    t.grid('s1', 's2');
    const epoch = t.focusAndBack();
    t.send('s1', 200);
    t.service.reportThumbnailRenderState({
      clientId: 's1',
      renderState: 'live',
      reason: 'img-loaded',
      receiptCorrelationId: 's1:200',
      renderedAt: t.timers.now() + 250,
    });
    expect(t.service.getPendingSurveillanceResumeState()).toMatchObject({ epoch, steadyStateReached: true });
  });

  it.each([
    {
      name: 'no fresh receipt yet',
      receipt: 's1:100',
      reason: 'missing-current-epoch-fresh-receipt',
      decision: 'deferred',
    },
    {
      name: 'a picture of the previous epoch',
      receipt: 's2:100',
      reason: 'previous-epoch-correlation-reused',
      decision: 'deferred',
    },
    { name: 'an old cached picture', receipt: 's3:100', reason: 'correlation-mismatch', decision: 'deferred' },
    { name: 'no picture at all', receipt: 's4:1', reason: 'missing-current-epoch-fresh-receipt', decision: 'blocked' },
    { name: 'no picture named', receipt: null, reason: 'missing-current-epoch-correlation', decision: 'deferred' },
    {
      name: 'the accepted fresh receipt',
      receipt: 's3:300',
      reason: 'current-epoch-committed-frame',
      decision: 'allow',
    },
  ])('the live promotion gate: $name', ({ receipt, reason, decision }) => {
    const t = setup();
    t.start();
    t.grid('s1', 's2', 's3');
    t.send('s1', 100);
    t.send('s3', 100);
    // s2's picture is accepted in the first return and offered again in the second.
    t.focusAndBack();
    t.send('s2', 100);
    t.timers.advance(2_000);
    const second = t.focusAndBack();
    expect(second).toBe(2);
    t.send('s3', 300);
    const client = receipt?.split(':')[0] ?? 's3';
    const gate = t.service.getThumbnailLivePromotionGate(client, receipt);
    expect(gate).toMatchObject({ reason, decision, epoch: 2 });
  });

  it('asks once per deferred student 5 s later, unless told not to', () => {
    const t = setup();
    t.start();
    t.grid('s1', 's2');
    t.send('s1', 100);
    t.send('s2', 100);
    const epoch = t.focusAndBack();
    const asked: { clientId: string }[] = [];
    t.service.addSurveillanceReceiptRecollectionTimeoutListener('webrtc', (event) => asked.push(event));
    const deferredAt = t.timers.now();
    for (const id of ['s1', 's2'])
      expect(t.service.getThumbnailLivePromotionGate(id, `${id}:100`).decision).toBe('deferred');
    t.timers.advance(1_000);
    t.service.getThumbnailLivePromotionGate('s1', 's1:100'); // the running timer is not restarted
    t.service.clearDeferredSurveillanceReceiptRecollection('s2', epoch);
    t.timers.advance(3_999);
    expect(asked).toEqual([]);
    t.timers.advance(1);
    expect(asked).toEqual([
      { clientId: 's1', epoch, mode: 'count:2', source: 'live-promotion-gate-deferred', deferredAt },
    ]);
    t.timers.advance(10_000);
    expect(asked).toHaveLength(1);
    expect(t.logged('CURRENT_EPOCH_RECEIPT_RECOLLECTION_TIMEOUT')).toBe(1);
  });

  it('a settled return drops the recollection timers', () => {
    const t = setup();
    t.start();
    t.grid('s1', 's2');
    t.send('s1', 100);
    t.focusAndBack();
    const asked = vi.fn();
    t.service.addSurveillanceReceiptRecollectionTimeoutListener('webrtc', asked);
    t.service.getThumbnailLivePromotionGate('s1', 's1:100');
    t.send('s2', 200);
    t.timers.advance(10_000);
    expect(asked).not.toHaveBeenCalled();
  });

  it('extends a retained snapshot within its 5 s hard cap', () => {
    const t = setup();
    t.start();
    t.grid('s1', 's2');
    t.focusAndBack();
    t.send('s1', 100); // s1's valid picture of the first return
    t.timers.advance(2_000);
    const start = t.timers.now();
    t.focusAndBack();
    const first = t.service.getRetainedValidSnapshot('s1');
    expect(first).toMatchObject({ correlationId: 's1:100', retainedUntil: start + 1_800, hardCapUntil: start + 5_000 });
    t.timers.advance(1_500);
    expect(t.service.retainLatestValidSnapshot('s1', 'deferred')?.retainedUntil).toBe(start + 3_300);
    t.timers.advance(1_500);
    expect(t.service.retainLatestValidSnapshot('s1', 'deferred')?.retainedUntil).toBe(start + 4_800);
    t.timers.advance(1_500);
    expect(t.service.retainLatestValidSnapshot('s1', 'deferred')?.retainedUntil).toBe(start + 5_000);
    t.timers.advance(500);
    expect(t.service.getRetainedValidSnapshot('s1')).toBeNull();
  });
});

describe('what a tile shows', () => {
  // s1: committed frame of the running epoch; s2: carry-over only (deferred); s3: never sent a picture.
  function tiles() {
    const t = setup();
    t.start();
    t.grid('s1', 's2', 's3');
    t.send('s2', 100);
    t.focusAndBack();
    t.send('s1', 200);
    return t;
  }

  it.each([
    { clientId: 's1', renderState: 'live', cached: true, demo: false, source: 'committed-current-frame' },
    {
      clientId: 's2',
      renderState: 'retained-valid-snapshot',
      cached: false,
      demo: false,
      source: 'retained-valid-snapshot',
    },
    { clientId: 's3', renderState: 'retained-valid-snapshot', cached: false, demo: true, source: 'none' },
    { clientId: 's2', renderState: 'live', cached: true, demo: false, source: 'none' },
    { clientId: 's2', renderState: 'waiting', cached: true, demo: false, source: 'none' },
  ])('presentation of $clientId in $renderState: $source', ({ clientId, renderState, cached, demo, source }) => {
    const t = tiles();
    const policy = t.service.getThumbnailPresentationPolicy({
      clientId,
      receiptCorrelationId: `${clientId}:100`,
      renderState,
      hasCachedImage: cached,
      hasDemoFallbackImage: demo,
    });
    expect(policy.imageSource).toBe(source);
    expect(policy.showCachedImage).toBe(cached && renderState !== 'waiting');
  });

  it('without a pending return a live tile shows its cache, else the demo picture', () => {
    const t = setup();
    t.start();
    const policy = (cached: boolean) =>
      t.service.getThumbnailPresentationPolicy({
        clientId: 's9',
        renderState: 'live',
        hasCachedImage: cached,
        hasDemoFallbackImage: true,
      }).imageSource;
    expect([policy(true), policy(false)]).toEqual(['current-cache', 'demo-fallback']);
  });

  it.each([
    {
      name: 'a blocked live render waits',
      clientId: 's2',
      report: ['live', 's2:100'],
      result: ['waiting', 'live-promotion-blocked-old-cache'],
    },
    {
      name: 'an aged-out cache with a retained snapshot',
      clientId: 's2',
      report: ['stale-cache', 's2:100'],
      result: ['retained-valid-snapshot', 'aged'],
    },
    { name: 'the fresh picture goes live', clientId: 's1', report: ['live', 's1:200'], result: ['live', 'aged'] },
  ])('render report: $name', ({ clientId, report, result }) => {
    const t = tiles();
    const [renderState, receipt] = report;
    expect(
      t.service.reportThumbnailRenderState({ clientId, renderState, reason: 'aged', receiptCorrelationId: receipt }),
    ).toEqual({ renderState: result[0], reason: result[1] });
  });

  it('after the atomic live swap a later non-live report stays live and the retained snapshot is retired', () => {
    const t = setup();
    t.start();
    t.grid('s1', 's2');
    t.focusAndBack();
    t.send('s1', 100);
    t.timers.advance(2_000);
    t.focusAndBack();
    expect(t.service.getRetainedValidSnapshot('s1')).not.toBeNull();
    t.send('s1', 200);
    t.service.reportThumbnailRenderState({
      clientId: 's1',
      renderState: 'live',
      reason: 'img',
      receiptCorrelationId: 's1:200',
    });
    expect(t.service.getRetainedValidSnapshot('s1')).toBeNull();
    expect(
      t.service.reportThumbnailRenderState({ clientId: 's1', renderState: 'stale-cache', reason: 'timer' }),
    ).toEqual({ renderState: 'live', reason: 'current-frame-commit-authoritative' });
    // The retired snapshot never replaces the tile's cache again, nor does an older picture.
    expect(
      t.service.shouldCommitThumbnailCacheEntry({ clientId: 's1', correlationId: 's1:100', sourceTimestamp: 300 }),
    ).toBe(false);
    expect(
      t.service.shouldCommitThumbnailCacheEntry({ clientId: 's1', correlationId: 's1:150', sourceTimestamp: 150 }),
    ).toBe(false);
    expect(
      t.service.shouldCommitThumbnailCacheEntry({ clientId: 's1', correlationId: 's1:400', sourceTimestamp: 400 }),
    ).toBe(true);
  });
});

describe('quality mode', () => {
  it.each<[unknown, ReceiveLevel, string]>([
    [20, 'auto', 'count:20'],
    [1, 'auto', 'count:2'],
    [7.9, 'auto', 'count:7'],
    [Number.NaN, 'auto', 'count:2'],
    [20, 'low', 'count:16'],
    [1, 'low', 'count:16'],
    [20, 'normal', 'count:12'],
    [20, 'high', 'count:2'],
  ])('%s tiles with preference %s -> %s', (count, preference, mode) => {
    expect(adaptiveThumbnailQualityControl(count, preference)).toBe(mode);
  });

  it('the canonical mode follows the grid and is none outside it', () => {
    const t = setup();
    expect(t.service.getCanonicalSurveillanceMode()).toBeNull();
    t.grid(...Array.from({ length: 20 }, (_, i) => `s${i}`));
    expect(t.service.getCanonicalSurveillanceMode()).toBe('count:20');
  });
});

describe('applying state', () => {
  it('an empty list followed within 350 ms by a full one never empties the grid', () => {
    const t = setup();
    const seen: number[] = [];
    t.service.subscribe((state) => seen.push(state.activeStreams.length));
    t.grid('s1', 's2');
    t.service.updateMonitoringState({ activeStreams: [] });
    t.timers.advance(349);
    t.service.updateMonitoringState({ activeStreams: [student('s1'), student('s3')] });
    t.timers.advance(1_000);
    expect(seen).not.toContain(0);
    expect(t.service.getMonitoringState().activeStreams.map((s) => s.clientId)).toEqual(['s1', 's3']);
  });

  it('an empty list outside the grid is applied after 350 ms', () => {
    const t = setup();
    t.grid('s1');
    t.service.updateMonitoringState({ isRealtimeMode: true, selectedStream: student('s1') });
    t.service.updateMonitoringState({ activeStreams: [] });
    t.timers.advance(349);
    expect(t.service.getMonitoringState().activeStreams).toHaveLength(1);
    t.timers.advance(1);
    expect(t.service.getMonitoringState().activeStreams).toEqual([]);
  });

  it('keeps a thumbnail source against a downgrade to none', () => {
    const t = setup();
    t.grid('s1');
    t.service.updateMonitoringState({ activeStreams: [{ clientId: 's1', authoritativeSource: 'none' }] });
    expect(t.service.getMonitoringState().activeStreams[0].authoritativeSource).toBe('dc-thumbnail');
  });

  it.each([
    { host: true, on: true },
    { host: false, on: false },
  ])(
    'a patch turning monitoring off while the host class runs on the grid (host $host) leaves it on: $on',
    ({ host, on }) => {
      const t = setup({ authority: { hostInRunningClass: () => host } });
      t.grid('s1');
      t.service.updateMonitoringState({ isMonitoring: false });
      expect(t.service.getMonitoringState().isMonitoring).toBe(on);
    },
  );

  it('the focus-to-grid transition forces the grid, opens a fresh epoch and holds the list for 1.8 s', () => {
    const t = setup();
    const starts: unknown[] = [];
    const t2 = setup({
      visibility: {
        canonicalizeNow: () => undefined,
        setActiveStreams: () => undefined,
        noteSurveillanceReturnStart: (info) => starts.push(info),
      },
    });
    for (const { service, timers } of [t, t2]) {
      service.updateMonitoringState({ isMonitoring: true, isRealtimeMode: true, selectedStream: student('s1') });
      service.syncTeacherViewState({
        transition: 'realtime-to-surveillance',
        state: { activeStreams: [student('s1')] },
        context: 'close-focus',
      });
      expect(service.getMonitoringState()).toMatchObject({
        isMonitoring: true,
        isRealtimeMode: false,
        selectedStream: null,
        surveillanceTransitionState: 'to-surveillance',
        surveillanceTransitionHoldUntil: timers.now() + 1_800,
        pendingSurveillanceResumeMode: 'count:2',
      });
      expect(service.getSurveillanceAuthorityHoldState().active).toBe(true);
    }
    expect(starts).toEqual([{ epoch: 1, reason: 'close-focus' }]);
  });
});

describe('realtime override', () => {
  const focus = (t: ReturnType<typeof setup>) =>
    t.service.prepareRealtimeOverride({ mode: 'realtime', context: 'focus', focusedStudentIds: ['s1'] });

  it('releases the grid at once when a realtime stream was confirmed within 5 s', () => {
    const t = setup();
    t.grid('s1');
    t.focusAndBack();
    t.service.logRealtimeNegotiationTrace({ stage: 'first-frame', clientId: 's1' });
    t.timers.advance(5_000);
    expect(focus(t)).toEqual({ mode: 'realtime', focusedStudentIds: ['s1'], layer: 'medium' });
    expect(t.service.getPendingSurveillanceResumeState().mode).toBeNull();
    expect(t.service.isRealtimeReleasePending()).toBe(false);
  });

  it('otherwise waits for the next confirmation, for at most 15 s', () => {
    const t = setup();
    t.grid('s1');
    t.focusAndBack();
    t.service.logRealtimeNegotiationTrace({ stage: 'confirmed-active' });
    t.timers.advance(5_001);
    focus(t);
    expect(t.service.isRealtimeReleasePending()).toBe(true);
    expect(t.service.getPendingSurveillanceResumeState().mode).toBe('count:2');
    t.service.logRealtimeNegotiationTrace({ stage: 'confirmed-active' });
    expect(t.service.isRealtimeReleasePending()).toBe(false);
    expect(t.service.getPendingSurveillanceResumeState().mode).toBeNull();

    focus(t);
    t.timers.advance(5_001);
    focus(t);
    t.timers.advance(14_999);
    expect(t.service.isRealtimeReleasePending()).toBe(true);
    t.timers.advance(1);
    expect(t.service.isRealtimeReleasePending()).toBe(false);
    expect(t.logged('REALTIME_OVERRIDE_AUTHORITY_RELEASE_TIMEOUT_CLEARED')).toBe(1);
  });

  it('another mode cancels a pending release', () => {
    const t = setup();
    focus(t);
    expect(t.service.prepareRealtimeOverride({ mode: 'surveillance', context: 'grid' }).layer).toBe('off');
    expect(t.service.isRealtimeReleasePending()).toBe(false);
  });
});

describe('hold-aware clean-up', () => {
  it.each([
    {
      name: 'runs at once without a hold',
      hold: false,
      terminal: false,
      validate: undefined,
      outcome: 'executed',
      ran: 1,
    },
    {
      name: 'runs at once when terminal',
      hold: true,
      terminal: true,
      validate: undefined,
      outcome: 'executed',
      ran: 1,
    },
    {
      name: 'is re-judged and run when the hold ends',
      hold: true,
      terminal: false,
      validate: () => true,
      outcome: 'deferred',
      ran: 1,
    },
    {
      name: 'is cancelled when the re-judgement disagrees',
      hold: true,
      terminal: false,
      validate: () => false,
      outcome: 'deferred',
      ran: 0,
    },
  ])('a clean-up $name', ({ hold, terminal, validate, outcome, ran }) => {
    const t = setup();
    t.grid('s1');
    if (hold) t.focusAndBack();
    const execute = vi.fn();
    const result = t.service.runHoldAwareCleanup({
      id: 'peer:s1',
      domain: 'transition',
      owner: 'test',
      reason: 'stale',
      terminal,
      execute,
      validate,
    });
    expect(result).toBe(outcome);
    if (outcome === 'deferred') {
      expect(execute).not.toHaveBeenCalled();
      expect(t.logged('TRANSITION_CLEANUP_DEFERRED')).toBe(1);
    }
    t.timers.advance(1_800);
    expect(execute).toHaveBeenCalledTimes(ran);
    if (outcome === 'deferred')
      expect(t.logged(ran ? 'TRANSITION_CLEANUP_EXECUTED' : 'TRANSITION_CLEANUP_CANCELLED')).toBe(1);
  });

  it('by default a deferred clean-up is cancelled when the student recovered in the epoch', () => {
    const t = setup();
    t.grid('s1', 's2');
    t.focusAndBack();
    const execute = vi.fn();
    t.service.runHoldAwareCleanup({
      id: 'dc:s1',
      domain: 'data-channel',
      owner: 'test',
      reason: 'stale',
      terminal: false,
      execute,
    });
    t.send('s1', 100);
    t.timers.advance(10_000);
    expect(execute).not.toHaveBeenCalled();
  });
});

describe('room exit', () => {
  it('stops monitoring and empties every table and timer', async () => {
    const t = setup();
    t.start();
    t.grid('s1', 's2');
    t.send('s1', 100);
    t.focusAndBack();
    t.service.getThumbnailLivePromotionGate('s1', 's1:100');
    t.service.updateMonitoringState({ activeStreams: [] });
    const result = await t.service.cleanupForRoomExit({ reason: 'leave' });
    expect(result).toMatchObject({ success: true, cleanedItems: ['monitoring', 'tables'], failedItems: [] });
    expect(t.service.isMonitoring()).toBe(false);
    expect(t.service.getMonitoringState()).toMatchObject({
      isMonitoring: false,
      activeStreams: [],
      pendingSurveillanceResumeMode: null,
    });
    expect(t.service.knownClientIds()).toEqual([]);
    expect(t.timers.count()).toBe(0);
  });
});
