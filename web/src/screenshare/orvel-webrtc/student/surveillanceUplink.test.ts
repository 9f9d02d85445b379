// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import { installFakeOrvel, type FakeOrvel } from '../../../testing/fakeOrvel';
import { writeSurveillancePacket } from '../../lanes/surveillancePacket';
import type { CommittedContext } from '../../receive-context/studentReceiveContexts';
import { PathTables } from '../pathTables';
import { SurveillanceLanes, type LaneSignaling, type SurveillanceLanesHost } from '../lanes/surveillanceLanes';
import { TeacherThumbnailReception, type ThumbnailHandoff } from '../receive/thumbnailReception';
import { StudentRealtimeUplink, type RealtimeSessionPort } from '../studentRealtime';
import type { ThumbnailAdapter } from '../laterParts';
import {
  FALLBACK_TO_LEGACY,
  RUNTIME_UNAVAILABLE,
  StudentSurveillanceUplink,
  type StudentSurveillanceUplinkHost,
} from './surveillanceUplink';

const TEACHER = 'teacher-t';
const STUDENT = 'student-s';

let fake: FakeOrvel;
let timers: FakeTimers;
beforeEach(() => {
  fake = installFakeOrvel();
  timers = new FakeTimers();
});
afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
});

const settle = async () => {
  for (let i = 0; i < 4; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};
async function advance(ms: number, step = 20): Promise<void> {
  for (let spent = 0; spent < ms; spent += step) {
    timers.advance(Math.min(step, ms - spent));
    await settle();
  }
}
const silentLog = () => ({ info: vi.fn(), warn: vi.fn(), error: vi.fn() });

const committed = (shape: string, epoch = 3): CommittedContext =>
  ({
    teacherId: TEACHER,
    context: { expectedOfferShape: shape, targetBaseline: shape, epoch, contractSessionId: 'contract-1' },
    fence: 1,
    scope: 'thumbnail',
    legacySurveillanceFenced: false,
    committedAt: 0,
  }) as unknown as CommittedContext;

function uplinkHost(overrides: Partial<StudentSurveillanceUplinkHost> = {}) {
  const context = committed('dc-only');
  const host: StudentSurveillanceUplinkHost = {
    timers,
    log: silentLog(),
    invoke: async () => ({ available: true }),
    contexts: {
      getCommitted: () => context,
      requestAndWaitForTeacherReceiveContext: async () => context,
    },
    lanes: { startOrvelSurveillanceLibdatachannelProductLane: vi.fn(async () => ({ state: 'connecting' }) as never) },
    sharing: () => true,
    nativeThumbnails: () => true,
    nativeRealtime: () => true,
    legacyOffer: vi.fn(async () => true),
    realtime: { start: vi.fn(async () => true), stop: vi.fn(async () => undefined), active: () => false },
    promotionAllowed: () => true,
    restoreSurveillance: vi.fn(),
    restartShare: vi.fn(),
    startAsAttempt: (_teacherId, _committed, start) => start(),
    ...overrides,
  };
  return host;
}

describe("a student's share start", () => {
  it('opens the lane of the context epoch; a still screen reaches the teacher once a second and small packets never go', async () => {
    let sender: ((packet: Uint8Array) => void) | null = null;
    const received: ThumbnailHandoff[] = [];
    const reception = new TeacherThumbnailReception({
      now: timers.now,
      log: silentLog(),
      handleDataChannelThumbnail: (input) => void received.push(input),
      noteVisibility: () => undefined,
      resumeChain: () => null,
      userNameOf: () => null,
      noteEvidence: () => undefined,
      publish: () => undefined,
    });
    const laneHost = (teacher: boolean, extra: Partial<SurveillanceLanesHost>): SurveillanceLanesHost => ({
      timers,
      log: silentLog(),
      clientId: () => (teacher ? TEACHER : STUDENT),
      roomId: () => 7,
      isTeacher: () => teacher,
      signaling: () => null,
      tables: new PathTables(),
      stateContracts: { set: () => undefined },
      baseline: () => ({ shape: 'dc-only', epoch: 3 }),
      explicitCleanupScope: () => null,
      ...extra,
    });
    const studentLanes = new SurveillanceLanes(laneHost(false, { bindFrameSender: (next) => void (sender = next) }));
    const teacherLanes = new SurveillanceLanes(
      laneHost(true, { onThumbnail: (id, generation, bytes) => void reception.receive(id, generation, bytes) }),
    );
    const wire = (to: SurveillanceLanes, fromId: string): LaneSignaling => ({
      sendOfferAsync: async (_s, _to, d, m) => (
        await to.routeSignal('offer', fromId, { sdp: d.sdp, metadata: m ?? {} }),
        true
      ),
      sendAnswerAsync: async (_s, _to, d, m) => (
        await to.routeSignal('answer', fromId, { sdp: d.sdp, metadata: m ?? {} }),
        true
      ),
      sendIceCandidate: (_s, _to, candidate, m) =>
        void to.routeSignal('candidate', fromId, { candidate: { ...candidate }, metadata: m ?? {} }),
    });
    (studentLanes as unknown as { host: SurveillanceLanesHost }).host.signaling = () => wire(teacherLanes, STUDENT);
    (teacherLanes as unknown as { host: SurveillanceLanesHost }).host.signaling = () => wire(studentLanes, TEACHER);

    const host = uplinkHost({ lanes: studentLanes });
    await new StudentSurveillanceUplink(host).startUplink(TEACHER, 'share-start');
    await advance(300);
    expect(studentLanes.snapshot(TEACHER)).toMatchObject({ state: 'open', generation: 3 });
    expect(sender).not.toBeNull();

    const picture = (size: number, ts: number) => {
      const head = writeSurveillancePacket({ cid: STUDENT, ts, fmt: 'jpeg' }, new Uint8Array(0)).length;
      return writeSurveillancePacket({ cid: STUDENT, ts, fmt: 'jpeg' }, new Uint8Array(size - head).fill(7));
    };
    sender!(picture(6_000, 1));
    await advance(200);
    sender!(picture(1_024, 2));
    await advance(10_000, 100);
    const timestamps = received.map((handoff) => handoff.timestamp);
    expect(timestamps.length).toBeGreaterThanOrEqual(9);
    expect(timestamps.length).toBeLessThanOrEqual(11);
    // The small packet (stamped 2) never went; the one picture is resent each second, stamped later every time.
    expect(timestamps[0]).toBe(1);
    expect(timestamps).not.toContain(2);
    expect(timestamps.slice(1).every((ts, i) => ts > timestamps[i])).toBe(true);
    expect(new Set(received.map((handoff) => handoff.imageBase64)).size).toBe(1);
    expect(received[0]).toMatchObject({ clientId: STUDENT, epoch: 3, receiptSource: 'dc-thumbnail' });
    expect(received[0].imageBase64.startsWith('data:image/jpeg;base64,')).toBe(true);
  }, 30_000);

  it.each([
    ['a thumbnail-only context on an available runtime opens the lane', 'dc-only', true, 'lane'],
    ['no context falls back to the legacy offer', null, true, 'legacy'],
    ['a video context falls back to the legacy offer', 'video', true, 'legacy'],
    ['an unavailable runtime falls back to the legacy offer', 'dc-only', false, 'legacy'],
  ] as const)('%s', async (_name, shape, available, path) => {
    const context = shape ? committed(shape) : null;
    const host = uplinkHost({
      invoke: async () => ({ available }),
      contexts: { getCommitted: () => context, requestAndWaitForTeacherReceiveContext: async () => context },
    });
    expect(await new StudentSurveillanceUplink(host).startUplink(TEACHER, 'share-start')).toBe(path);
    const laneStarts = vi.mocked(host.lanes.startOrvelSurveillanceLibdatachannelProductLane).mock.calls;
    expect(laneStarts.map(([request]) => [request.generation, request.contractSessionId])).toEqual(
      path === 'lane' ? [[3, 'contract-1']] : [],
    );
    expect(vi.mocked(host.legacyOffer).mock.calls.length).toBe(path === 'legacy' ? 1 : 0);
    if (!available)
      expect(host.log.warn).toHaveBeenCalledWith(expect.stringContaining(RUNTIME_UNAVAILABLE), expect.anything());
    if (path === 'legacy')
      expect(host.log.warn).toHaveBeenCalledWith(expect.stringContaining(FALLBACK_TO_LEGACY), expect.anything());
  });

  it('runs one lane start for the share and the context action of the same epoch, and none once the share stopped', async () => {
    let sharing = true;
    let finish: (value: never) => void = () => undefined;
    const start = vi.fn(() => new Promise<never>((resolve) => (finish = resolve)));
    const host = uplinkHost({
      sharing: () => sharing,
      lanes: { startOrvelSurveillanceLibdatachannelProductLane: start },
    });
    const uplink = new StudentSurveillanceUplink(host);
    const share = uplink.startUplink(TEACHER, 'share-start');
    await settle();
    uplink.run({
      action: 'surveillance-startup',
      teacherId: TEACHER,
      context: committed('dc-only').context,
      transition: null,
    });
    await settle();
    expect(start).toHaveBeenCalledTimes(1);
    expect(uplink.surveillanceAttemptActive(TEACHER)).toBe(true);
    finish({ state: 'open' } as never);
    expect(await share).toBe('lane');
    sharing = false;
    expect(await uplink.startUplink(TEACHER, 'late')).toBe('none');
    expect(start).toHaveBeenCalledTimes(1);
  });
});

describe("the teacher's quality modes", () => {
  function realtimeRoad(promotionAllowed = true) {
    const tables = new PathTables();
    const sessions: { id: string; stopped: boolean }[] = [];
    const adapter = {
      pauseForRealtime: vi.fn(async () => true),
      resumeAfterRealtime: vi.fn(async () => true),
    } as unknown as ThumbnailAdapter;
    const signaling = { sendOfferAsync: vi.fn(async () => true), sendIceCandidate: vi.fn() };
    const realtime = new StudentRealtimeUplink({
      tables,
      adapter,
      createSession: () => {
        const record = { id: '', stopped: false };
        sessions.push(record);
        return {
          start: async (params: { sessionId: string }) => ((record.id = params.sessionId), 'v=0 offer'),
          markOfferSignaled: () => undefined,
          setTargetBitrate: async () => undefined,
          pauseForWarm: async () => undefined,
          stop: async () => void (record.stopped = true),
          applyAnswer: async () => undefined,
          addRemoteIce: async () => undefined,
        } as unknown as RealtimeSessionPort;
      },
      signaling: () => signaling,
      sessionId: () => '7',
      roomId: () => 7,
      clientId: () => STUDENT,
      nativeRealtime: () => true,
      sanitizeOffer: (sdp) => sdp,
      log: silentLog(),
    });
    const host = uplinkHost({
      promotionAllowed: () => promotionAllowed,
      realtime: {
        start: (id) => realtime.start(id),
        stop: (id, reason) => realtime.stop(id, reason),
        active: (id) => tables.nativeRealtimeSendSessions.has(id),
      },
    });
    return { uplink: new StudentSurveillanceUplink(host), host, sessions, signaling, adapter };
  }

  it.each(['realtime', 'count:1'])(
    '"%s" starts the native session "sr-<room>-<student>-<teacher>" and another mode returns to thumbnails',
    async (mode) => {
      const road = realtimeRoad();
      await road.uplink.handleQualityMode(TEACHER, mode);
      expect(road.sessions.map((s) => s.id)).toEqual([`sr-7-${STUDENT}-${TEACHER}`]);
      expect(road.signaling.sendOfferAsync).toHaveBeenCalledWith(
        '7',
        TEACHER,
        { type: 'offer', sdp: 'v=0 offer' },
        expect.objectContaining({
          peerRole: 'student-native-uplink-offerer',
          intent: 'student-uplink-primary',
          contract: 'student-uplink-primary',
          phase: 'REALTIME',
        }),
      );
      // A repeat of the mode starts nothing more.
      await road.uplink.handleQualityMode(TEACHER, mode);
      expect(road.sessions).toHaveLength(1);

      await road.uplink.handleQualityMode(TEACHER, 'count:4');
      expect(road.sessions[0].stopped).toBe(true);
      expect(road.adapter.resumeAfterRealtime).toHaveBeenCalledTimes(1);
      expect(road.host.restoreSurveillance).toHaveBeenCalledWith(TEACHER, 'quality-control:count:4');
    },
  );

  it('keeps thumbnails when the baseline forbids promotion, and a surveillance mode without realtime changes nothing', async () => {
    const road = realtimeRoad(false);
    await road.uplink.handleQualityMode(TEACHER, 'realtime');
    await road.uplink.handleQualityMode(TEACHER, 'auto');
    expect(road.sessions).toEqual([]);
    expect(road.host.restoreSurveillance).not.toHaveBeenCalled();
  });
});
