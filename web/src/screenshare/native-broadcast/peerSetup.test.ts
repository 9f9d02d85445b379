// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { failure, handler, reply } from '../../testing/fakeOrvel';
import {
  callsAt,
  createHarness,
  peerOf,
  SESSION,
  studentIds,
  TEACHER,
  type Harness,
} from '../../testing/nativeBroadcastHarness';
import { readNegotiationMetadata } from '../teacher-share/negotiationMetadata';

let h: Harness;
afterEach(() => {
  h.uninstall();
  vi.restoreAllMocks();
});
beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

const start = (ids: string[]) =>
  void h.rt.runtime.start({ targetClientIds: ids, source: 'test-start', sessionId: SESSION });

describe('peer setup order', () => {
  it('creates ten peers strictly one at a time, 120 ms apart; a full clean-up halfway drops the rest', async () => {
    const ids = studentIds(10);
    h = createHarness(ids);
    let inFlight = 0;
    let maxInFlight = 0;
    h.fake.script(
      'screenshare_broadcast_create_peer',
      handler(async (args) => {
        inFlight += 1;
        maxInFlight = Math.max(maxInFlight, inFlight);
        await Promise.resolve();
        inFlight -= 1;
        const { peer_id } = args.options as { peer_id: string };
        return {
          session_id: SESSION,
          peer_id,
          offer_sdp: 'v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n',
          queued_by_admission: false,
          handshake_in_flight: 1,
          handshake_queue_depth: 0,
        };
      }),
    );
    const t0 = h.timers.now();
    start(ids);
    await h.advance(120 * 4 + 60);
    expect(h.host.ensureNativeBroadcastListeners).toHaveBeenCalledWith(SESSION);
    expect(callsAt(h, 'screenshare_broadcast_set_quality_preset')[0].args).toEqual({
      options: { session_id: SESSION, preset: 'auto' },
    });
    await h.rt.removal.cleanupAllPeers();
    await h.advance(2_000);

    const created = callsAt(h, 'screenshare_broadcast_create_peer');
    expect(created.map(peerOf)).toEqual(ids.slice(0, 5));
    expect(created.map((entry) => entry.at - t0)).toEqual([0, 120, 240, 360, 480]);
    expect(maxInFlight).toBe(1);
    expect(h.host.signaling.sent.map((offer) => offer.to)).toEqual(ids.slice(0, 5));
    expect(h.rt.ctx.setup.knownIds()).toEqual([]);
    expect(h.controller.isEnabled()).toBe(false);
    expect(callsAt(h, 'screenshare_broadcast_reset_session')).toHaveLength(1);
  });

  it('retries a student whose tuple is incomplete every 150 ms, in its place', async () => {
    h = createHarness(['student-1', 'student-2']);
    h.giveRecord('student-1', false);
    const t0 = h.timers.now();
    start(['student-1', 'student-2']);
    await h.advance(460);
    expect(callsAt(h, 'screenshare_broadcast_create_peer')).toEqual([]);
    expect(h.rt.ctx.setup.queued).toEqual(new Set(['student-1', 'student-2']));
    h.giveRecord('student-1', true); // at 460 ms: the retry at 600 ms finds it complete
    await h.advance(400);
    const created = callsAt(h, 'screenshare_broadcast_create_peer');
    expect(created.map(peerOf)).toEqual(['student-1', 'student-2']);
    expect(created.map((entry) => entry.at - t0)).toEqual([600, 720]);
  });

  it('sends the shaped offer with the teacher-share metadata and marks the student awaiting an answer', async () => {
    h = createHarness(['student-1']);
    start(['student-1']);
    await h.advance(10);
    const [offer] = h.host.signaling.sent;
    expect(offer.sdp).toContain('a=shaped');
    expect(offer.metadata).toMatchObject({
      producerId: 'OrvelWebRTCService-native-broadcast',
      phase: 'REALTIME',
      contract: 'teacher-broadcast-primary',
      teacherShareSessionId: `ts-${SESSION}`,
      authorityOwnerId: TEACHER,
      offerVersion: 1,
      version: '1.0',
    });
    // The student finds the metadata by its negotiation id and names it in its answer.
    expect(readNegotiationMetadata({ negotiationMetadata: offer.metadata })?.negotiationId).toEqual(expect.any(String));
    expect(h.rt.ctx.setup.trackedState('student-1')).toBe('awaiting-answer');
    expect(h.rt.ctx.negotiationAuthority.getTeacherShareSessionAuthority('student-1')).toMatchObject({
      authorityOwnerId: TEACHER,
      epoch: 1,
    });
    // The offer names the share's canonical contract session and lane, as the authority's record holds them.
    expect(offer.metadata).toMatchObject({
      contractSessionId: `teacher-share:${TEACHER}:ts-${SESSION}`,
      activeLaneId: `teacher-share-lane:${TEACHER}:ts-${SESSION}`,
    });
    expect(h.records.get('student-1')?.active).toBe(true);
    expect(h.host.setTransmitterConfig).toHaveBeenCalledWith(
      expect.objectContaining({ bitrate: 4_000_000, resumeOrigin: 'teacher-stub' }),
    );
  });

  it('requests keyframes at 0, 1, 3 and 6 s, each on the broadcast then on the capture pipeline', async () => {
    h = createHarness([]);
    h.controller.enable(SESSION);
    const t0 = h.timers.now();
    h.rt.execution.requestNativeBroadcastKeyframeBurst('student-1', 'test');
    await h.advance(7_000);
    const keyframes = h.log.filter((entry) => entry.command.endsWith('request_keyframe'));
    expect(keyframes.map((entry) => [entry.command, entry.at - t0])).toEqual([
      ['screenshare_broadcast_request_keyframe', 0],
      ['wgc_pipeline_request_keyframe', 0],
      ['screenshare_broadcast_request_keyframe', 1000],
      ['wgc_pipeline_request_keyframe', 1000],
      ['screenshare_broadcast_request_keyframe', 3000],
      ['wgc_pipeline_request_keyframe', 3000],
      ['screenshare_broadcast_request_keyframe', 6000],
      ['wgc_pipeline_request_keyframe', 6000],
    ]);
  });
});

describe('setup outcomes', () => {
  // [case, arrange, fault source or null, native peer removed, final state]
  const rows: [string, (h: Harness) => void, string | null, boolean][] = [
    [
      'no signalling client',
      (x) => x.host.getSignalingClient.mockReturnValueOnce(x.host.signaling).mockReturnValue(null),
      'runNextNativeBroadcastPeerSetup:authority-denied-before-start',
      false,
    ],
    [
      'no offer from the native side',
      (x) => x.fake.script('screenshare_broadcast_create_peer', reply(null)),
      'runNextNativeBroadcastPeerSetup:create-failed',
      false,
    ],
    [
      'create fails',
      (x) => x.fake.script('screenshare_broadcast_create_peer', failure('engine down')),
      'runNextNativeBroadcastPeerSetup:create-failed',
      false,
    ],
    [
      'offer not relayed',
      (x) => void (x.host.signaling.relay = false),
      'runNextNativeBroadcastPeerSetup:offer-not-relayed',
      false,
    ],
    [
      'the student leaves during create',
      (x) =>
        x.fake.script(
          'screenshare_broadcast_create_peer',
          handler((args) => {
            x.room.clientIds = [TEACHER];
            return { session_id: SESSION, peer_id: (args.options as { peer_id: string }).peer_id, offer_sdp: 'v=0' };
          }),
        ),
      'runNextNativeBroadcastPeerSetup:authority-lost-during-create',
      true,
    ],
  ];

  it.each(rows)('%s: the student ends in a clean state with a fault', async (_case, arrange, source, removed) => {
    h = createHarness(['student-1']);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const faults = vi.spyOn(h.rt.resync, 'notifyFault');
    arrange(h);
    start(['student-1']);
    await h.advance(10);
    const sources = faults.mock.calls.map(([signal]) => signal.source);
    expect(sources).toContain(source);
    expect(callsAt(h, 'screenshare_broadcast_remove_peer').length > 0).toBe(removed);
    if (source !== 'runNextNativeBroadcastPeerSetup:offer-not-relayed') {
      expect(h.rt.ctx.setup.trackedState('student-1')).toBe('none');
    } else {
      expect(h.rt.ctx.setup.awaitingAnswer.has('student-1')).toBe(false);
    }
    expect(h.rt.ctx.negotiation.get('send-student-1')).toBeNull();
  });

  // The thumbnail uplink and the teacher's share are separate contracts: a thumbnail-only student still gets the
  // broadcast the teacher started or recovers for it, but not one only a queued offer request asked for.
  const dcOnlyRows: [string, (x: Harness) => void, boolean][] = [
    ['the teacher starts the share', () => start(['student-1']), true],
    [
      'a share recovery',
      (x) =>
        void x.rt.orchestrator.setupNativeTeacherBroadcastPeersWithIntent(['student-1'], {
          activation: 'share-recovery',
          source: 'test-recovery',
        }),
      true,
    ],
    [
      'a queued offer request',
      (x) => {
        x.controller.enable(SESSION);
        x.rt.ctx.intents.record('student-1', 'request-offer', 'queued-request-offer');
        void x.rt.orchestrator.enqueueNativeBroadcastPeerSetup(SESSION, 'student-1');
      },
      false,
    ],
  ];

  it.each(dcOnlyRows)('a dc-only baseline and %s: set up %s', async (_case, arrange, setUp) => {
    h = createHarness(['student-1']);
    const info = vi.spyOn(console, 'info').mockImplementation(() => undefined);
    const faults = vi.spyOn(h.rt.resync, 'notifyFault');
    h.facade.commitBaselineAuthority(
      'student-1',
      { expectedOfferShape: 'dc-only', lineageId: 'lin-1', epoch: 1 },
      'test',
    );
    expect(h.baseline.getBaseline('student-1')).toMatchObject({ expectedOfferShape: 'dc-only' });
    arrange(h);
    await h.advance(10);
    const suppressed = info.mock.calls.some(([line]) =>
      String(line).includes('NATIVE_BROADCAST_SETUP_SUPPRESSED_BY_DC_ONLY_BASELINE'),
    );
    const sources = faults.mock.calls.map(([signal]) => signal.source);
    expect(suppressed).toBe(!setUp);
    expect(sources.includes('runNextNativeBroadcastPeerSetup:dc-only-baseline-block')).toBe(!setUp);
    expect(h.host.signaling.sent.map((offer) => offer.to)).toEqual(setUp ? ['student-1'] : []);
    expect(h.rt.ctx.setup.awaitingAnswer.has('student-1')).toBe(setUp);
  });

  it('without an intent of the current generation the setup is suppressed', async () => {
    h = createHarness(['student-1']);
    h.controller.enable(SESSION);
    h.rt.orchestrator.enqueueNativeBroadcastPeerSetup(SESSION, 'student-1');
    await h.advance(10);
    expect(callsAt(h, 'screenshare_broadcast_create_peer')).toEqual([]);
    expect(h.rt.ctx.setup.knownIds()).toEqual([]);
  });
});
