import { afterEach, describe, expect, it } from 'vitest';
import { FakeTimers, runOnFakeTime } from '../../testing/fakeTimers';
import { PathTables } from '../orvel-webrtc/pathTables';
import { RecoveryDispatchQueue } from './dispatchQueue';
import {
  buildParticipantInventory,
  hasNothingToCleanup,
  isRecvScopedReason,
  isSendScopedReason,
} from './participantInventory';
import { PeerArtifactCleaner } from './peerArtifacts';
import { createRecvResidueTables, RecvResidueCleaner } from './recvResidue';
import {
  isCompleteLifecycleTuple,
  isRealtimeSingleView,
  isThumbnailQualityMode,
  qualityModeAllowsRealtime,
} from './rules';
import { classifyStartTier, linkFactsOf, resetStartTierForTests, resolveStartTier, type StartTier } from './startTier';

describe('recovery dispatch queue', () => {
  function queue(outcomes: Record<string, (string | Error)[]>) {
    const timers = new FakeTimers();
    const sent: { client: string; at: number }[] = [];
    const start = timers.now();
    const q = new RecoveryDispatchQueue({
      timers,
      dispatchRecoveryRequestOffer: async (client) => {
        sent.push({ client, at: timers.now() - start });
        const next = outcomes[client]?.shift() ?? 'dispatched';
        if (next instanceof Error) throw next;
        return { status: next };
      },
    });
    return { timers, sent, q };
  }

  it('dispatches one at a time, 250 ms apart, and counts "dispatched" and "ignored" as success', async () => {
    const { timers, sent, q } = queue({ b: ['ignored'] });
    const results = await runOnFakeTime(
      timers,
      Promise.all([q.enqueue({ clientId: 'a' }), q.enqueue({ clientId: 'b' }), q.enqueue({ clientId: 'c' })]),
    );
    expect(results).toEqual([true, true, true]);
    expect(sent).toEqual([
      { client: 'a', at: 0 },
      { client: 'b', at: 250 },
      { client: 'c', at: 500 },
    ]);
  });

  it.each([
    {
      what: 'deferred four times ends as failed',
      outcomes: ['deferred', 'deferred', 'deferred', 'deferred'],
      result: false,
    },
    {
      what: 'deferred three times, then dispatched, succeeds',
      outcomes: ['deferred', 'deferred', 'deferred', 'dispatched'],
      result: true,
    },
  ])('an item $what after at most four attempts, requeued behind the others', async ({ outcomes, result }) => {
    const { timers, sent, q } = queue({ a: [...outcomes] });
    const [a, b] = await runOnFakeTime(
      timers,
      Promise.all([q.enqueue({ clientId: 'a' }), q.enqueue({ clientId: 'b' })]),
    );
    expect(a).toBe(result);
    expect(b).toBe(true);
    expect(sent.map((s) => s.client)).toEqual(['a', 'b', 'a', 'a', 'a']);
  });

  it('ends with the last error once the retries are spent, and counts it among the failed clients', async () => {
    const { timers, q } = queue({ a: [new Error('x'), new Error('x'), new Error('x'), new Error('gone')] });
    const failedWith = q.enqueue({ clientId: 'a' }).catch((error: Error) => error.message);
    expect(await runOnFakeTime(timers, failedWith)).toBe('gone');

    const again = queue({
      b: [new Error('1'), new Error('2'), new Error('3'), new Error('4')],
      c: ['deferred', 'dispatched'],
    });
    const ok = await runOnFakeTime(
      again.timers,
      again.q.recoverSequentially(
        [{ clientId: 'a' }, { clientId: 'b' }, { clientId: 'c' }, { clientId: 'me' }],
        'me',
        'rejoin',
      ),
    );
    expect(ok).toBe(false);
    expect(again.sent.map((s) => s.client)).not.toContain('me');
    expect(again.q.recoveryState).toMatchObject({
      isRecovering: false,
      totalCount: 3,
      recoveredCount: 2,
      failedClients: ['b'],
      lastRecoveryTime: again.timers.now(),
    });
  });

  it('rejects what is still queued when cleared', async () => {
    const { timers, q } = queue({});
    const first = q.enqueue({ clientId: 'a' });
    const second = q.enqueue({ clientId: 'b' }).catch((error: Error) => error.message);
    q.clear();
    expect(await runOnFakeTime(timers, Promise.all([first, second]))).toEqual([true, 'Queue cleared']);
  });
});

describe('start tier', () => {
  afterEach(() => resetStartTierForTests());

  it.each([
    { facts: { transport: 'wifi', frequencyMhz: 2_437, linkSpeedMbps: 866 }, tier: 'low', reason: 'wifi-2.4ghz' },
    { facts: { transport: 'wifi', frequencyMhz: 5_180, linkSpeedMbps: 100 }, tier: 'low', reason: 'wifi-slow-link' },
    { facts: { transport: 'wifi', frequencyMhz: 5_180, linkSpeedMbps: 900 }, tier: 'high', reason: 'wifi-fast-link' },
    { facts: { transport: 'wifi', frequencyMhz: 5_180, linkSpeedMbps: 400 }, tier: 'normal', reason: 'wifi-5ghz' },
    {
      facts: { transport: 'wifi', frequencyMhz: null, linkSpeedMbps: 400 },
      tier: 'normal',
      reason: 'wifi-band-unknown',
    },
    { facts: { transport: 'wifi', frequencyMhz: 5_180, linkSpeedMbps: 150 }, tier: 'normal', reason: 'wifi-5ghz' },
    { facts: { transport: 'wifi', frequencyMhz: 5_180, linkSpeedMbps: 800 }, tier: 'high', reason: 'wifi-fast-link' },
    { facts: { transport: 'ethernet', frequencyMhz: null, linkSpeedMbps: 1_000 }, tier: 'normal', reason: 'wired' },
    {
      facts: { transport: 'other', frequencyMhz: null, linkSpeedMbps: null },
      tier: 'normal',
      reason: 'transport-other',
    },
    { facts: null, tier: 'normal', reason: 'link-unknown' },
  ])('$reason for $facts', ({ facts, tier, reason }) => {
    expect(classifyStartTier(facts)).toEqual({ tier, reason });
  });

  it('reads the shell’s link reply: wireless by flag or type 71, speeds in bits per second', () => {
    expect(
      linkFactsOf({
        available: true,
        ifType: 71,
        wireless: false,
        transmitLinkSpeedBps: 866_000_000,
        frequencyMhz: 2437,
      }),
    ).toEqual({
      transport: 'wifi',
      frequencyMhz: 2437,
      linkSpeedMbps: 866,
    });
    expect(
      linkFactsOf({
        available: true,
        ifType: 6,
        wireless: false,
        transmitLinkSpeedBps: null,
        receiveLinkSpeedBps: null,
      }),
    ).toEqual({
      transport: 'ethernet',
      frequencyMhz: null,
      linkSpeedMbps: null,
    });
    expect(linkFactsOf({ available: false })).toBeNull();
    expect(linkFactsOf(null)).toBeNull();
  });

  it('reads once per process, shares a read in flight, and treats a failed read as no facts', async () => {
    const stored: StartTier[] = [];
    const warnings: unknown[] = [];
    let reads = 0;
    const deps = {
      readLinkFacts: async () => {
        reads += 1;
        throw new Error('no adapter');
      },
      store: (tier: StartTier) => void stored.push(tier),
      log: { warn: (...args: unknown[]) => void warnings.push(args[0]) },
    };
    const [a, b] = await Promise.all([resolveStartTier(deps), resolveStartTier(deps)]);
    expect(await resolveStartTier(deps)).toEqual({ tier: 'normal', reason: 'link-unknown' });
    expect(a).toBe(b);
    expect(reads).toBe(1);
    expect(stored).toEqual([{ tier: 'normal', reason: 'link-unknown' }]);
    expect(warnings).toEqual(['[ClassroomNetwork] START_TIER_LINK_READ_FAILED']);
  });
});

describe('peer artifacts and receive residue', () => {
  function setup() {
    const tables = new PathTables();
    const cleared: string[] = [];
    const closed: string[] = [];
    const evidenceCleared: string[] = [];
    const residueTables = createRecvResidueTables({ clearClient: (id) => void evidenceCleared.push(id) });
    const residue = new RecvResidueCleaner(residueTables);
    const disconnectTimers = new Map<string, unknown>([['recv-s1', 7]]);
    const answerWaits: string[] = [];
    const cleaner = new PeerArtifactCleaner({
      tables,
      clearKeyState: (key) => tables.clearKeyState(key),
      cancelKeyTimers: (key) => {
        if (disconnectTimers.has(key)) cleared.push(String(disconnectTimers.get(key)));
        disconnectTimers.delete(key);
      },
      residue,
      clearNativeAnswerWait: (id) => void answerWaits.push(id),
    });
    const pc = (key: string) => ({
      connectionState: 'connected',
      iceConnectionState: 'connected',
      signalingState: 'stable',
      close: () => void closed.push(key),
      addEventListener: () => undefined,
    });
    return {
      tables,
      cleared,
      closed,
      evidenceCleared,
      residueTables,
      residue,
      disconnectTimers,
      answerWaits,
      cleaner,
      pc,
    };
  }

  it('closes and forgets one key’s connection, open channel, marks and timers; a preserved key is left alone', () => {
    const s = setup();
    s.tables.peerConnections.set('recv-s1', s.pc('recv-s1'));
    s.tables.peerConnections.set('send-s1', s.pc('send-s1'));
    let channelClosed = 0;
    s.tables.dataChannels.set('recv-s1', { readyState: 'open', close: () => void (channelClosed += 1) });
    s.tables.makingOffer.add('recv-s1');
    s.tables.currentQualityModes.set('recv-s1', 'realtime');
    expect(s.cleaner.cleanupDirectionalPeerArtifacts('send-s1', true)).toBe(false);
    expect(s.cleaner.cleanupDirectionalPeerArtifacts('recv-s1')).toBe(true);
    expect(s.closed).toEqual(['recv-s1']);
    expect(channelClosed).toBe(1);
    expect(s.cleared).toEqual(['7']);
    expect(s.tables.sizes()).toEqual({ peerConnections: 1 });
    expect(s.disconnectTimers.size).toBe(0);
  });

  it('clears shared artifacts: terminal residue goes further than recoverable, a kept stream stays', () => {
    const s = setup();
    const fill = () => {
      for (const table of [
        s.residueTables.connectedTime,
        s.residueTables.completionSignature,
        s.residueTables.startupLatchFence,
        s.residueTables.projectionFence,
      ])
        (table as Map<string, unknown>).set('s1', 1);
    };
    let stopped = 0;
    s.tables.remoteStreams.set('s1', {
      getTracks: () => [{ kind: 'video', readyState: 'live', stop: () => void (stopped += 1) }],
    });
    s.tables.pendingIceCandidates.set('recv-s1', [{}]);
    fill();
    s.cleaner.cleanupParticipantSharedArtifacts('s1', 'recv-s1', true, false);
    expect([s.residueTables.completionSignature.has('s1'), s.residueTables.startupLatchFence.has('s1')]).toEqual([
      true,
      true,
    ]);
    expect([s.residueTables.connectedTime.has('s1'), s.residueTables.projectionFence.has('s1')]).toEqual([
      false,
      false,
    ]);
    expect(s.tables.remoteStreams.has('s1')).toBe(true);
    expect(s.tables.pendingIceCandidates.size).toBe(0);
    fill();
    s.cleaner.cleanupParticipantSharedArtifacts('s1', 'recv-s1', false, true);
    expect([s.residueTables.completionSignature.has('s1'), s.residueTables.startupLatchFence.has('s1')]).toEqual([
      false,
      false,
    ]);
    expect(stopped).toBe(1);
    expect(s.tables.remoteStreams.has('s1')).toBe(false);
    expect(s.answerWaits).toEqual(['s1', 's1']);
    expect(s.evidenceCleared).toEqual(['s1', 's1']);
  });

  it('a route teardown keeps the fences only when asked to, and drops the student’s log keys with them', () => {
    for (const preserve of [true, false]) {
      const s = setup();
      const t = s.residueTables;
      for (const table of [
        t.startupLatchFence,
        t.completionSignature,
        t.projectionFence,
        t.mediaReadyFence,
        t.uiReadyFence,
        t.inboundStatsProbe,
        t.evidenceFence,
      ])
        table.set('s1', 1);
      t.logKeys.add('s1:missing').add('s10:missing');
      s.residue.clearRecvRouteTeardownResidue('s1', preserve);
      expect([t.inboundStatsProbe.size, t.evidenceFence.size]).toEqual([0, 0]);
      const fences = [t.startupLatchFence, t.completionSignature, t.projectionFence, t.mediaReadyFence, t.uiReadyFence];
      expect(fences.every((table) => table.has('s1'))).toBe(preserve);
      expect([...t.logKeys]).toEqual(preserve ? ['s1:missing', 's10:missing'] : ['s10:missing']);
    }
  });
});

describe('participant inventory and reasons', () => {
  it('tells what is held and whether a reason leaves anything to clean', () => {
    const tables = new PathTables();
    const pc = {
      connectionState: 'new',
      iceConnectionState: 'new',
      signalingState: 'stable',
      close: () => undefined,
      addEventListener: () => undefined,
    };
    tables.peerConnections.set('send-s1', pc);
    const inventory = buildParticipantInventory(tables, 's1', ['recv-s1', 'recv-rt-s1']);
    expect(inventory).toEqual({
      participantId: 's1',
      sendPeerKey: 'send-s1',
      recvPeerKeys: ['recv-s1', 'recv-rt-s1'],
      sendPeerExists: true,
      recvPeerExists: false,
      hasRemoteStream: false,
      hasDataChannel: false,
    });
    expect(isRecvScopedReason('recv_grace_expired')).toBe(true);
    expect(isSendScopedReason('x send_connection_failed y')).toBe(true);
    expect(isSendScopedReason('participant_left')).toBe(false);
    expect(hasNothingToCleanup(inventory, 'recv_connection_failed')).toBe(true);
    expect(hasNothingToCleanup(inventory, 'send_connection_failed')).toBe(false);
    expect(hasNothingToCleanup(inventory, 'participant_left')).toBe(false);

    tables.remoteStreams.set('recv-rt-s1', { getTracks: () => [] });
    const realtime = buildParticipantInventory(tables, 's1', ['recv-s1', 'recv-rt-s1']);
    expect(realtime.hasRemoteStream).toBe(true);
    expect(hasNothingToCleanup(realtime, 'recv_connection_failed')).toBe(false);
  });
});

describe('shared rules', () => {
  it.each([
    ['realtime', true, true, false],
    ['auto', true, false, false],
    ['count:1', true, true, false],
    ['count:2', false, false, true],
    ['count:12', false, false, true],
    ['surveillance', false, false, true],
    ['thumbnail', false, false, true],
    ['count:', false, false, false],
    ['', false, false, false],
  ])('quality mode %j: realtime allowed %s, single view %s, thumbnails %s', (mode, realtime, single, thumbs) => {
    expect([qualityModeAllowsRealtime(mode), isRealtimeSingleView(mode), isThumbnailQualityMode(mode)]).toEqual([
      realtime,
      single,
      thumbs,
    ]);
  });

  it('a lifecycle tuple is complete only with every part and a positive epoch', () => {
    const whole = {
      contractSessionId: 'c',
      lineageId: 'l',
      epoch: 1,
      activeLaneId: 'a',
      authorityOwnerId: 'o',
      baselineAuthorityKey: 'k',
    };
    expect(isCompleteLifecycleTuple(whole)).toBe(true);
    expect(isCompleteLifecycleTuple({ ...whole, epoch: 0 })).toBe(false);
    expect(isCompleteLifecycleTuple({ ...whole, baselineAuthorityKey: ' ' })).toBe(false);
    expect(isCompleteLifecycleTuple(null)).toBe(false);
  });
});
