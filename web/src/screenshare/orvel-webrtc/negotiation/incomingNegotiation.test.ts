// Incoming negotiation on fake time, a fake signalling client, fake peer connections and a fake native broadcast.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { negotiationCounters } from '../../peers/negotiationCounters';
import {
  buildNegotiationMetadata,
  readNegotiationMetadata,
  type NegotiationMetadata,
} from '../../teacher-share/negotiationMetadata';
import { validateAnswer } from '../../teacher-share/validateAnswer';
import { activeLaneIdFor, buildRecvShareKey, contractSessionIdFor } from '../../teacher-share/ids';
import type { SignalingRecord } from '../../signaling';
import { FakeTimers, runOnFakeTime } from '../../../testing/fakeTimers';
import { IncomingNegotiationHandlers } from './incomingNegotiation';
import { TeacherReceivePaths, type BaselineView } from '../receive/receivePaths';
import { TeacherShareStateMachine } from '../../teacher-share/shareStateMachine';
import { TeacherShareReceiveGuard } from '../../authority/teacherShareReceiveGuard';
import {
  asNegotiating,
  laterNegotiationStubs,
  type LaterNegotiationParts,
  type NativeBroadcastNegotiation,
  type NativeIngress,
  type NegotiatingPeerConnection,
  type NegotiationHost,
} from './ports';

const fixture = (name: string) => readFileSync(join(__dirname, '../../teacher-share/fixtures', name), 'utf8');
const OFFER = fixture('native-broadcast-offer.sdp');
const ANSWER = fixture('chromium-answer.sdp');
const DATA_ONLY = 'v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\n';
const metaDeps = {
  sha1Hex: async (t: string) => createHash('sha1').update(t).digest('hex'),
  randomId: () => 'id',
  now: () => 0,
};

class NegotiatingFake implements NegotiatingPeerConnection {
  connectionState = 'new';
  iceConnectionState = 'new';
  signalingState = 'stable';
  remoteDescription: { type: string; sdp?: string } | null = null;
  localDescription: { type: string; sdp?: string } | null = null;
  applied: string[] = [];
  candidates: unknown[] = [];
  closed = false;
  constructor(readonly key: string) {}
  close() {
    this.closed = true;
  }
  addEventListener() {}
  async setRemoteDescription(d: { type: string; sdp?: string }) {
    await Promise.resolve();
    this.applied.push(`${d.type}:${d.sdp?.slice(0, 12)}`);
    this.remoteDescription = d;
    this.signalingState = d.type === 'offer' ? 'have-remote-offer' : 'stable';
  }
  async createAnswer() {
    return { type: 'answer', sdp: ANSWER };
  }
  async createOffer() {
    return { type: 'offer', sdp: OFFER };
  }
  async setLocalDescription(d: { type: string; sdp?: string }) {
    this.localDescription = d;
    this.signalingState = d.type === 'offer' ? 'have-local-offer' : 'stable';
  }
  async addIceCandidate(c: unknown) {
    // As a browser connection: a candidate before the remote description fails.
    if (!this.remoteDescription) throw new Error('The remote description was null');
    this.candidates.push(c);
  }
  addTransceiver = vi.fn();
}

function setup({
  teacher = false,
  native = null as NativeBroadcastNegotiation | null,
  receiveGuard = undefined as NegotiationHost['receiveGuard'],
  later = laterNegotiationStubs as LaterNegotiationParts,
} = {}) {
  const timers = new FakeTimers(0);
  const relay = { answers: [] as boolean[] };
  const signaling = {
    sendOfferAsync: vi.fn(async (..._a: unknown[]) => true),
    sendAnswerAsync: vi.fn(async (..._a: unknown[]) => relay.answers.shift() ?? true),
    sendTeacherShareOfferAsync: vi.fn(async () => true),
    sendTeacherShareStopAsync: vi.fn(async () => true),
    sendRequestOfferAsync: vi.fn(async () => true),
    sendTeacherShareRequestOfferAsync: vi.fn(async () => true),
    sendAnswerRejected: vi.fn(() => true),
  };
  const peerConnections = new Map<string, NegotiatingFake>();
  const created: NegotiatingFake[] = [];
  let ids = 0;
  const log = { info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const handlers = new IncomingNegotiationHandlers({
    timers,
    log,
    isTeacher: () => teacher,
    isRoomHost: (id) => id === 'teacher-1',
    sessionId: () => '42',
    signaling: () => signaling,
    peerConnections: {
      get: (key) => asNegotiating(peerConnections.get(key)),
      has: (key) => peerConnections.has(key),
      set: (key, pc) => void peerConnections.set(key, pc as NegotiatingFake),
    },
    createPeerConnection: (key) => {
      const pc = new NegotiatingFake(key);
      created.push(pc);
      return pc;
    },
    removePeerConnection: (key) => {
      peerConnections.get(key)?.close();
      peerConnections.delete(key);
    },
    native,
    receiveGuard,
    later,
    sanitize: (sdp) => sdp,
    metadataDeps: { sha1Hex: async (text) => `sha1-${text.length}`, randomId: () => `neg-${++ids}`, now: timers.now },
  });
  return { timers, relay, signaling, peerConnections, created, log, handlers };
}

const record = (fields: Partial<SignalingRecord>): SignalingRecord =>
  ({
    type: 'answer',
    fromId: 'student-1',
    toId: 'teacher-1',
    negotiationMetadata: null,
    expectedOfferShape: 'video',
    ...fields,
  }) as SignalingRecord;

describe('incoming offers', () => {
  it('applies two offers of one participant one after the other', async () => {
    const { handlers, created, signaling } = setup({ teacher: true });
    signaling.sendAnswerAsync.mockImplementation(async () => {
      created[0].applied.push('answer-sent');
      return true;
    });
    const order: string[] = [];
    const first = handlers.handleIncomingOffer('student-1', OFFER).then(() => order.push('first'));
    const second = handlers
      .handleIncomingOffer('student-1', OFFER.replace('o=- ', 'o=x '))
      .then(() => order.push('second'));
    expect(handlers.processingOffers.size).toBe(1);
    await Promise.all([first, second]);
    expect(order).toEqual(['first', 'second']);
    expect(created).toHaveLength(1);
    // The second offer is applied only once the first one's answer went out.
    expect(created[0].applied).toEqual(['offer:v=0\r\no=- 254', 'answer-sent', 'offer:v=0\r\no=x 254', 'answer-sent']);
    expect(handlers.processingOffers.size).toBe(0);
  });

  it('a teacher making an offer ignores the student offer; a student always answers', async () => {
    const teacher = setup({ teacher: true });
    teacher.handlers.makingOffer.add('student-1');
    await teacher.handlers.handleIncomingOffer('student-1', OFFER);
    expect(teacher.created).toHaveLength(0);
    expect(teacher.signaling.sendAnswerAsync).not.toHaveBeenCalled();

    const student = setup();
    student.handlers.makingOffer.add('teacher-1');
    await student.handlers.handleIncomingOffer('teacher-1', OFFER);
    expect(student.signaling.sendAnswerAsync).toHaveBeenCalledTimes(1);
  });

  it('tries the answer send twice, 150 ms apart, then fails naming the participant', async () => {
    const { handlers, relay, signaling, timers } = setup({ teacher: false });
    relay.answers = [false, false];
    const sentAt: number[] = [];
    signaling.sendAnswerAsync.mockImplementation(async () => {
      sentAt.push(timers.now());
      return relay.answers.shift() ?? true;
    });
    await expect(runOnFakeTime(timers, handlers.handleIncomingOffer('teacher-1', OFFER))).rejects.toThrow(
      'Failed to send answer to teacher-1',
    );
    expect(sentAt).toHaveLength(2);
    expect(sentAt[1] - sentAt[0]).toBeGreaterThanOrEqual(150);
    expect(sentAt[1] - sentAt[0]).toBeLessThan(170);

    relay.answers = [false, true];
    await runOnFakeTime(timers, handlers.handleIncomingOffer('teacher-1', OFFER));
    expect(sentAt).toHaveLength(4);
  });

  it("hands a teacher's failed answer to a student to the offer auto-heal; unhealed failures propagate", async () => {
    const { handlers, relay, timers } = setup({ teacher: true });
    const later = (handlers as unknown as { host: { later: Record<string, unknown> } }).host.later;
    const rejections: unknown[] = [];
    const answered: string[] = [];
    relay.answers = [false, false];
    await expect(runOnFakeTime(timers, handlers.handleIncomingOffer('student-1', OFFER))).rejects.toThrow(
      'Failed to send answer to student-1',
    );
    later.healRejectedOffer = (rejection: unknown) => rejections.push(rejection) > 0;
    later.noteAnswerSent = (id: string) => void answered.push(id);
    relay.answers = [false, false];
    await runOnFakeTime(timers, handlers.handleIncomingOffer('student-1', OFFER));
    expect(rejections).toEqual([expect.objectContaining({ fromClientId: 'student-1', source: 'handleIncomingOffer' })]);
    relay.answers = [true];
    await runOnFakeTime(timers, handlers.handleIncomingOffer('student-1', OFFER));
    expect(answered).toEqual(['student-1']);
  });

  it("re-asks a student whose path shows no health 5 s after the teacher's answer, unless it connected", async () => {
    const redelivered: string[] = [];
    const { handlers, signaling, timers, peerConnections, log } = setup({ teacher: true });
    (handlers as unknown as { host: { later: Record<string, unknown> } }).host.later.redeliverReceiveContext = (
      id: string,
    ) => void redelivered.push(id);
    await runOnFakeTime(timers, handlers.handleIncomingOffer('student-1', OFFER));
    timers.advance(4_900);
    expect(signaling.sendRequestOfferAsync).not.toHaveBeenCalled();
    timers.advance(100);
    expect(redelivered).toEqual(['student-1']);
    expect(signaling.sendRequestOfferAsync).toHaveBeenCalledTimes(1);
    expect(signaling.sendRequestOfferAsync).toHaveBeenCalledWith(
      '42',
      'student-1',
      expect.objectContaining({ reason: 'post_answer_health_watchdog', intent: 'answer' }),
    );
    expect(log.warn).toHaveBeenCalledWith(expect.stringContaining('POST_ANSWER_HEALTH_WATCHDOG'), expect.anything());

    await runOnFakeTime(timers, handlers.handleIncomingOffer('student-2', OFFER));
    [...peerConnections.values()].find((pc) => pc.key.includes('student-2'))!.connectionState = 'connected';
    timers.advance(5_000);
    expect(redelivered).toEqual(['student-1']);
  });

  it('a data-only offer meeting a video connection recreates it before applying', async () => {
    const { handlers, peerConnections, created } = setup({ teacher: true });
    const video = new NegotiatingFake('recv-student-1');
    video.remoteDescription = { type: 'offer', sdp: OFFER };
    peerConnections.set('recv-student-1', video);
    await handlers.handleIncomingOffer('student-1', DATA_ONLY);
    expect(video.closed).toBe(true);
    expect(created).toHaveLength(1);
    expect(peerConnections.get('recv-student-1')).toBe(created[0]);
    expect(created[0].applied).toEqual([`offer:${DATA_ONLY.slice(0, 12)}`]);
  });

  it('reuses a live connection whose m-lines match, and recreates a failed one', async () => {
    const { handlers, peerConnections, created } = setup({ teacher: true });
    const live = new NegotiatingFake('recv-student-1');
    live.remoteDescription = { type: 'offer', sdp: DATA_ONLY };
    peerConnections.set('recv-student-1', live);
    await handlers.handleIncomingOffer('student-1', DATA_ONLY);
    expect(created).toHaveLength(0);
    live.connectionState = 'failed';
    await handlers.handleIncomingOffer('student-1', DATA_ONLY);
    expect(live.closed).toBe(true);
    expect(created).toHaveLength(1);
  });

  it('a student answers a native teacher share on its share key, adding candidates queued before the offer', async () => {
    const { handlers, peerConnections, signaling } = setup();
    const shareKey = buildRecvShareKey('teacher-1', 's9');
    const meta = {
      version: '1.0',
      negotiationId: 'n-7',
      lineageId: 'l-7',
      phase: 'REALTIME',
      generation: 3,
      teacherShareSessionId: 's9',
    } as NegotiationMetadata;
    await handlers.handleIncomingIceCandidate(
      record({ type: 'ice-candidate', fromId: 'teacher-1', candidate: { candidate: 'c1' }, negotiationMetadata: meta }),
    );
    const withMsid = OFFER.replace(
      'a=mid:video0',
      'a=mid:video0\r\na=msid:halvorn-broadcast-42 teacher-broadcast-video',
    );
    await handlers.handleIncomingTeacherShareOfferMessage(
      record({ type: 'offer', fromId: 'teacher-1', sdp: withMsid, negotiationMetadata: meta }),
    );
    expect(peerConnections.get(shareKey)?.candidates).toEqual([{ candidate: 'c1' }]);
    expect(signaling.sendAnswerAsync.mock.calls[0][1]).toBe('teacher-1');
    const sent = signaling.sendAnswerAsync.mock.calls[0][3] as NegotiationMetadata;
    expect(sent).toMatchObject({ teacherShareSessionId: 's9', intent: 'answer', inReplyTo: 'n-7', version: '1.0' });
    // The teacher reads the answer's metadata by its negotiation id and checks it against its offer.
    expect(readNegotiationMetadata({ negotiationMetadata: sent })).not.toBeNull();
    expect(sent.mlineMap?.length).toBeGreaterThan(0);
    expect(
      validateAnswer({ offer: { sdp: withMsid, metadata: meta }, answer: { sdp: ANSWER, metadata: sent } }),
    ).toMatchObject({
      ok: true,
    });
  });
});

describe("a teacher's native sender replaced", () => {
  const withMsid = OFFER.replace('a=mid:video0', 'a=mid:video0\r\na=msid:halvorn-broadcast-42 teacher-broadcast-video');
  const withOrigin = (session: string) => withMsid.replace(/^o=(\S+) \S+/m, `o=$1 ${session}`);
  const meta = (lineageId: string) =>
    ({
      version: '1.0',
      negotiationId: `n-${lineageId}`,
      lineageId,
      phase: 'REALTIME',
      teacherShareSessionId: 's9',
    }) as NegotiationMetadata;

  it.each([
    ['a new lineage', 'l-2', '100', true],
    ['a new SDP session', 'l-1', '200', true],
    ['neither', 'l-1', '100', false],
  ])('with %s the receive peer is recreated: %s', async (_name, lineageId, session, recreated) => {
    const records = new TeacherShareStateMachine();
    const guard = new TeacherShareReceiveGuard({
      records,
      isStudent: () => true,
      receiveBaseline: () => null,
      clearNegotiationTracking: vi.fn(),
      retireOppositeFamily: vi.fn(),
      upsertActiveStream: vi.fn(),
      nativeDirectMode: () => true,
      monitoringSelects: () => true,
      selectRealtime: vi.fn(),
    });
    const { handlers, created } = setup({ receiveGuard: guard });
    const offer = (lineage: string, origin: string) =>
      handlers.handleIncomingTeacherShareOfferMessage(
        record({ type: 'offer', fromId: 'teacher-1', sdp: withOrigin(origin), negotiationMetadata: meta(lineage) }),
      );
    await offer('l-1', '100');
    await offer(lineageId, session);
    expect(created).toHaveLength(recreated ? 2 : 1);
    expect(created[0].closed).toBe(recreated);
  });
});

function fakeNative(awaiting: Set<string>, offer: { sdp: string; metadata: NegotiationMetadata }) {
  return {
    enabled: () => true,
    active: () => true,
    currentShareSessionId: () => 's1',
    isTrackedPeer: () => true,
    isCurrentTarget: () => true,
    awaitsAnswer: (id: string) => awaiting.has(id),
    outstandingOffer: () => offer,
    clearAwaiting: (id: string) => awaiting.delete(id),
    applyAnswer: vi.fn(async () => undefined),
    finalizeAnswered: vi.fn(),
    addIceCandidate: vi.fn(async () => undefined),
    queueIceCandidate: vi.fn(),
    removePeerState: vi.fn(async () => undefined),
    recoverPeer: vi.fn(async () => undefined),
    queueRequestOffer: vi.fn(),
    authorityFault: vi.fn(),
    inspectIngress: vi.fn((): NativeIngress => ({
      decision: 'accept-native',
      isCurrentTarget: true,
      bootstrapPending: false,
    })),
  } satisfies NativeBroadcastNegotiation;
}

// An outstanding offer and an answer to it (an older generation makes the answer stale).
const pair = async (answerGeneration = 4) => ({
  offer: await buildNegotiationMetadata({ sdp: OFFER, negotiationId: 'n1', lineageId: 'l1', generation: 4 }, metaDeps),
  answer: await buildNegotiationMetadata(
    { sdp: ANSWER, negotiationId: 'a1', inReplyTo: 'n1', lineageId: 'l1', generation: answerGeneration },
    metaDeps,
  ),
});

describe('incoming answers', () => {
  it('a native answer arriving twice: the second is ignored, the student no longer awaits one', async () => {
    const { offer, answer } = await pair();
    const native = fakeNative(new Set(['student-1']), { sdp: OFFER, metadata: offer });
    const { handlers, log } = setup({ teacher: true, native });
    const twice = record({ sdp: ANSWER, negotiationMetadata: answer });
    await handlers.handleIncomingAnswer(twice);
    await handlers.handleIncomingTeacherShareAnswerMessage(twice);
    expect(native.applyAnswer).toHaveBeenCalledTimes(1);
    expect(native.finalizeAnswered).toHaveBeenCalledTimes(1);
    expect(log.info).toHaveBeenCalledWith(
      expect.stringContaining('Ignoring duplicate native broadcast answer with no outstanding await state'),
      { id: 'student-1' },
    );
  });

  it('a native answer whose apply fails removes the peer state and recovers the peer', async () => {
    const { offer, answer } = await pair();
    const native = fakeNative(new Set(['student-1']), { sdp: OFFER, metadata: offer });
    native.applyAnswer.mockRejectedValueOnce(new Error('boom'));
    const { handlers } = setup({ teacher: true, native });
    await handlers.handleIncomingAnswer(record({ sdp: ANSWER, negotiationMetadata: answer }));
    expect(native.removePeerState).toHaveBeenCalledWith('student-1', 'native_answer_apply_failed');
    expect(native.recoverPeer).toHaveBeenCalledWith('student-1', 'native_answer_apply_failed');
    expect(native.finalizeAnswered).not.toHaveBeenCalled();
  });

  it('five stale answers within a minute on one path force a re-offer', async () => {
    const { offer, answer } = await pair(3);
    const { handlers, peerConnections, signaling, timers } = setup({ teacher: true });
    const pc = new NegotiatingFake('send-student-1');
    pc.signalingState = 'have-local-offer';
    peerConnections.set('send-student-1', pc);
    handlers.localOfferByPeer.set('send-student-1', { sdp: OFFER, metadata: offer as never, at: 0 });
    const stale = record({ sdp: ANSWER, negotiationMetadata: answer });
    for (let i = 0; i < 4; i += 1) {
      await handlers.handleIncomingAnswer(stale);
      timers.advance(10_000);
    }
    expect(signaling.sendOfferAsync).not.toHaveBeenCalled();
    await handlers.handleIncomingAnswer(stale);
    expect(signaling.sendOfferAsync).toHaveBeenCalledTimes(1);
    expect(signaling.sendOfferAsync.mock.calls[0][3]).toMatchObject({
      intent: 'recovery:stale-answer-storm',
      generation: 1,
    });
  });

  it('a browser answer that validates is applied; a rejected one is answered with answer-rejected', async () => {
    const { offer, answer } = await pair();
    const { handlers, peerConnections, signaling } = setup({ teacher: true });
    const pc = new NegotiatingFake('send-student-1');
    pc.signalingState = 'have-local-offer';
    peerConnections.set('send-student-1', pc);
    handlers.localOfferByPeer.set('send-student-1', { sdp: OFFER, metadata: offer as never, at: 0 });
    await handlers.handleIncomingAnswer(
      record({ sdp: ANSWER, negotiationMetadata: { ...answer, phase: 'SURVEILLANCE' } }),
    );
    expect(signaling.sendAnswerRejected).toHaveBeenCalledWith('42', 'student-1', 'WRONG_PHASE', expect.anything());
    expect(pc.applied).toEqual([]);
    await handlers.handleIncomingAnswer(record({ sdp: ANSWER, negotiationMetadata: answer }));
    expect(pc.applied).toHaveLength(1);
    expect(handlers.lastAnswerAppliedAt.has('send-student-1')).toBe(true);
  });
});

describe("the student's check of a teacher-share offer request", () => {
  const T = 'teacher-1';
  const valid = {
    contract: 'teacher-broadcast-primary',
    teacherShareSessionId: 's1',
    contractSessionId: contractSessionIdFor(T, 's1'),
    negotiationId: 'n1',
    lineageId: 'l1',
    epoch: 3,
    activeLaneId: activeLaneIdFor(T, 's1'),
  };
  const current = {
    ownerId: T,
    teacherShareSessionId: 's1',
    contractSessionId: valid.contractSessionId,
    activeLaneId: valid.activeLaneId,
    lineageId: 'l1',
    epoch: 3,
  };
  let env: ReturnType<typeof setup>;
  beforeEach(() => {
    env = setup();
  });
  const request = (metadata: Record<string, unknown>) =>
    env.handlers.handleIncomingTeacherShareRequestOfferMessage(
      record({ type: 'request-offer', fromId: T, toId: 'student-1', negotiationMetadata: metadata as never }),
    );

  it.each([
    ['non_teacher_share_contract', { contract: 'student-uplink-primary' }, null],
    ['missing_teacher_share_session_id', { teacherShareSessionId: '' }, null],
    ['missing_contract_session_id', { contractSessionId: undefined }, null],
    ['missing_negotiation_id', { negotiationId: undefined }, null],
    ['missing_lineage_id', { lineageId: undefined }, null],
    ['missing_epoch', { epoch: '3' }, null],
    ['missing_active_lane_id', { activeLaneId: undefined }, null],
    ['contract_session_id_mismatch', { contractSessionId: contractSessionIdFor('teacher-2', 's1') }, null],
    ['active_lane_id_mismatch', { activeLaneId: activeLaneIdFor(T, 's2') }, null],
    ['existing_authority_owner_mismatch', {}, { ...current, ownerId: 'teacher-2' }],
    ['existing_authority_incomplete', {}, { ...current, lineageId: '' }],
    ['older-epoch-authority', { epoch: 2, lineageId: 'l2' }, current],
  ])('rejects %s', async (reason, change, existing) => {
    if (existing) env.handlers.teacherShareSessions.set(T, existing);
    await request({ ...valid, ...change });
    expect(env.log.warn).toHaveBeenCalledWith(expect.stringContaining('TEACHER_SHARE_STUDENT_REQUEST_OFFER_REJECTED'), {
      teacherId: T,
      reason,
    });
    expect(env.created).toHaveLength(0);
    expect(env.signaling.sendOfferAsync).not.toHaveBeenCalled();
  });

  it('bootstraps a receive-only connection on the share key and offers with the request metadata; a duplicate is ignored', async () => {
    await request(valid);
    const shareKey = buildRecvShareKey(T, 's1');
    expect(env.created.map((pc) => pc.key)).toEqual([shareKey]);
    expect(env.created[0].addTransceiver).toHaveBeenCalledWith('video', { direction: 'recvonly' });
    expect(env.signaling.sendOfferAsync).toHaveBeenCalledTimes(1);
    expect(env.signaling.sendOfferAsync.mock.calls[0][3]).toMatchObject({
      ...valid,
      peerRole: 'student-requesting-teacher-broadcast-primary',
    });

    await request(valid);
    expect(env.created).toHaveLength(1);
    expect(env.signaling.sendOfferAsync).toHaveBeenCalledTimes(1);

    // A newer epoch rotates: the old connection goes, a new one offers.
    await request({ ...valid, epoch: 4, negotiationId: 'n2' });
    expect(env.created).toHaveLength(2);
    expect(env.created[0].closed).toBe(true);
  });
});

describe('own offers and forced re-offers', () => {
  it('sendOffer refuses a missing or unresolved connection and a media offer over a data-only negotiation', async () => {
    const { handlers, peerConnections, timers } = setup({ teacher: true });
    await expect(handlers.sendOffer('student-1')).rejects.toThrow('PeerConnection not found for: send-student-1');

    peerConnections.set('send-student-1', { connectionState: 'new' } as never);
    await expect(runOnFakeTime(timers, handlers.sendOffer('student-1'))).rejects.toThrow(
      'PeerConnection placeholder not resolved for: send-student-1',
    );

    const dataOnly = new NegotiatingFake('send-student-1');
    dataOnly.remoteDescription = { type: 'answer', sdp: DATA_ONLY };
    peerConnections.set('send-student-1', dataOnly);
    await expect(handlers.sendOffer('student-1')).rejects.toThrow(
      'm-line order mismatch: existing negotiation is DC-only but new offer includes media tracks. PC rebuild required.',
    );
    expect(handlers.makingOffer.size).toBe(0);
  });

  it('sendOffer waits out a placeholder that becomes real within 120 ms, and remembers the offer', async () => {
    const { handlers, peerConnections, timers, signaling } = setup({ teacher: true });
    peerConnections.set('send-student-1', { connectionState: 'new' } as never);
    timers.setTimeout(() => peerConnections.set('send-student-1', new NegotiatingFake('send-student-1')), 100);
    await runOnFakeTime(timers, handlers.sendOffer('student-1'));
    expect(signaling.sendOfferAsync).toHaveBeenCalledTimes(1);
    expect(handlers.localOfferByPeer.get('send-student-1')?.metadata).toMatchObject({ phase: 'REALTIME' });
  });

  it('a forced re-offer without a send connection asks for a teacher-share offer; an unrelayed one fails', async () => {
    const { handlers, peerConnections, signaling, timers } = setup({ teacher: true });
    await handlers.forceNegotiationReoffer('student-1', 'x');
    expect(signaling.sendTeacherShareRequestOfferAsync).toHaveBeenCalledTimes(1);

    timers.advance(1_000);
    peerConnections.set('send-student-1', new NegotiatingFake('send-student-1'));
    signaling.sendOfferAsync.mockResolvedValueOnce(false);
    await expect(handlers.forceNegotiationReoffer('student-1', 'x')).rejects.toThrow(
      'Failed to send forced recovery offer to: student-1',
    );
    // A failed re-offer leaves the cool-down as it was: the next one may go at once.
    await handlers.forceNegotiationReoffer('student-1', 'y');
    expect(signaling.sendOfferAsync.mock.calls[1][3]).toMatchObject({ intent: 'recovery:y', generation: 2 });
  });

  it('re-offers one peer at doubling gaps, from 1 s up to 30 s; an applied answer starts the gaps over', async () => {
    const { offer, answer } = await pair();
    const { handlers, peerConnections, signaling, timers } = setup({ teacher: true });
    const pc = new NegotiatingFake('send-student-1');
    peerConnections.set('send-student-1', pc);
    const reoffer = async (afterMs: number) => {
      timers.advance(afterMs);
      const before = signaling.sendOfferAsync.mock.calls.length;
      await handlers.forceNegotiationReoffer('student-1', 'desync');
      return signaling.sendOfferAsync.mock.calls.length > before;
    };
    expect(await reoffer(0)).toBe(true);
    expect(await reoffer(500)).toBe(false);
    expect(await reoffer(500)).toBe(true);
    expect(await reoffer(1_999)).toBe(false);
    expect(await reoffer(1)).toBe(true);
    expect(await reoffer(4_000)).toBe(true);
    for (const gap of [8_000, 16_000, 30_000, 30_000]) expect(await reoffer(gap)).toBe(true);
    expect(await reoffer(29_999)).toBe(false);
    expect(negotiationCounters.snapshot().recoveryActions).toBeGreaterThanOrEqual(8);

    // The peer answered in step: the next forced re-offer needs no wait.
    pc.signalingState = 'have-local-offer';
    handlers.localOfferByPeer.set('send-student-1', { sdp: OFFER, metadata: offer as never, at: 0 });
    await handlers.handleIncomingAnswer(record({ sdp: ANSWER, negotiationMetadata: answer }));
    expect(pc.remoteDescription).not.toBeNull();
    expect(await reoffer(0)).toBe(true);
  });
});

describe("the teacher's side of a teacher-share offer request", () => {
  const request = (env: ReturnType<typeof setup>, fromId: string, teacherShareSessionId = 's1') =>
    env.handlers.handleIncomingTeacherShareRequestOfferMessage(
      record({ type: 'request-offer', fromId, negotiationMetadata: { teacherShareSessionId } as never }),
    );

  it('before the share is active: queues a request for this session, stops a stale one', async () => {
    const native = { ...fakeNative(new Set(), { sdp: OFFER, metadata: null as never }), active: () => false };
    const env = setup({ teacher: true, native });
    await request(env, 'student-1');
    expect(native.queueRequestOffer).toHaveBeenCalledWith('student-1');
    await request(env, 'student-2', 'old');
    expect(env.signaling.sendTeacherShareStopAsync).toHaveBeenCalledWith(
      '42',
      'student-2',
      null,
      'stale_share_session_request_offer',
    );
  });

  it('while active: one isolated recovery per participant at a time; other directions are dropped', async () => {
    const native = fakeNative(new Set(), { sdp: OFFER, metadata: null as never });
    let release = () => undefined as void;
    native.removePeerState.mockImplementationOnce(
      () => new Promise<undefined>((resolve) => (release = () => resolve(undefined))),
    );
    const env = setup({ teacher: true, native });
    const first = request(env, 'student-1');
    await request(env, 'student-1');
    expect(env.log.info).toHaveBeenCalledWith(
      expect.stringContaining('TEACHER_SHARE_REQUEST_OFFER_RECOVERY_ALREADY_RUNNING'),
      { fromId: 'student-1' },
    );
    release();
    await first;
    expect(native.recoverPeer).toHaveBeenCalledTimes(1);
    await request(env, 'teacher-2');
    expect(native.removePeerState).toHaveBeenCalledTimes(1);
  });
});

describe('teacher-share candidates on the teacher', () => {
  const notFound = () => Promise.reject(new Error('Broadcast peer student-1 not found'));
  it.each([
    ['accepted: added through the runtime', { decision: 'accept-native' }, {}, 'add'],
    [
      'accepted while the answer is still awaited: queued',
      { decision: 'accept-native' },
      { awaiting: true },
      'queue:pre-offer-bootstrap',
    ],
    [
      'a pending bootstrap of the same fence: queued',
      { decision: 'accept-native', bootstrapPending: true },
      {},
      'queue:pre-offer-bootstrap',
    ],
    ['pending authority: queued', { decision: 'queue-native' }, {}, 'queue:native_authority_pending'],
    ['a peer removed a moment ago: dropped', { decision: 'drop-recently-removed' }, {}, 'drop'],
    [
      'a current target before its setup: queued',
      { decision: 'deny-not-authoritative' },
      {},
      'queue:pre-offer-bootstrap',
    ],
    ['anyone else: logged and ignored', { decision: 'deny-not-authoritative', isCurrentTarget: false }, {}, 'ignore'],
    [
      'an add racing the peer of a current target: queued',
      { decision: 'accept-native' },
      { notFound: true },
      'queue:peer-not-found-race',
    ],
    [
      'an add for a peer that is no target: authority fault',
      { decision: 'accept-native', isCurrentTarget: false },
      { notFound: true },
      'fault',
    ],
  ] as const)('%s', async (_case, ingress, state, outcome) => {
    const awaiting = new Set<string>('awaiting' in state ? ['student-1'] : []);
    const native = fakeNative(awaiting, { sdp: OFFER, metadata: null as never });
    native.inspectIngress.mockReturnValue({ isCurrentTarget: true, bootstrapPending: false, ...ingress });
    if ('notFound' in state) native.addIceCandidate.mockImplementation(notFound);
    const env = setup({ teacher: true, native });
    await env.handlers.handleIncomingTeacherShareIceCandidateMessage(
      record({ type: 'ice-candidate', candidate: { candidate: 'c' } }),
    );
    const queued = native.queueIceCandidate.mock.calls.map((call) => `queue:${String(call[2])}`);
    const seen = [
      ...(native.addIceCandidate.mock.calls.length > 0 && !('notFound' in state) ? ['add'] : []),
      ...queued,
      ...(native.authorityFault.mock.calls.length > 0 ? ['fault'] : []),
    ];
    const logged = (text: string) =>
      env.log.info.mock.calls.some((call) => typeof call[0] === 'string' && call[0].includes(text));
    if (outcome === 'drop') expect(logged('removed peer')).toBe(true);
    if (outcome === 'ignore') expect(logged('TEACHER_SHARE_ICE_IGNORED_OUTSIDE_ISOLATED_RUNTIME')).toBe(true);
    expect(seen).toEqual(outcome === 'drop' || outcome === 'ignore' ? [] : [outcome]);
    if (outcome === 'fault')
      expect(native.authorityFault).toHaveBeenCalledWith(
        'student-1',
        'teacher_share_candidate_peer_not_found',
        'authority-denied',
      );
  });
});

describe('lane records', () => {
  it('hands every lane offer, answer and candidate to the lanes and opens no browser path', async () => {
    const routed: unknown[][] = [];
    const later: LaterNegotiationParts = {
      ...laterNegotiationStubs,
      isLaneRecord: (metadata) => metadata?.lane === 'surveillance-thumbnail',
      handleLaneSignal: async (...args) => void routed.push(args),
    };
    const metadata = { lane: 'surveillance-thumbnail', generation: 3 };
    const teacher = setup({ teacher: true, later });
    await teacher.handlers.handleIncomingOffer('student-1', OFFER, metadata);
    await teacher.handlers.handleIncomingIceCandidate(
      record({
        type: 'ice-candidate',
        candidate: { candidate: 'c1', sdpMid: '0' },
        negotiationMetadata: metadata as unknown as SignalingRecord['negotiationMetadata'],
      }),
    );
    const student = setup({ later });
    await student.handlers.handleIncomingAnswer(
      record({
        fromId: 'teacher-1',
        sdp: 'v=0 answer',
        negotiationMetadata: metadata as unknown as SignalingRecord['negotiationMetadata'],
      }),
    );
    expect(routed).toEqual([
      ['offer', 'student-1', { sdp: OFFER, metadata }],
      ['candidate', 'student-1', { candidate: { candidate: 'c1', sdpMid: '0' }, metadata }],
      ['answer', 'teacher-1', { sdp: 'v=0 answer', metadata }],
    ]);
    expect([...teacher.created, ...student.created]).toEqual([]);
    expect(teacher.signaling.sendAnswerAsync).not.toHaveBeenCalled();
  });
});

describe("a student's candidates on the teacher", () => {
  const thumbnails: BaselineView = {
    shape: 'dc-only',
    lineageId: 'lin-2',
    epoch: 2,
    contractSessionId: 'contract-2',
    authorityKey: 'key-2',
    activeLaneId: 'lane-2',
    expectedPhase: 'SURVEILLANCE',
    useCase: 'initial-attach',
  };
  // The teacher's receive paths as the service hands their fenced queue to negotiation.
  function teacherWithReceivePaths(view: BaselineView | null) {
    let applied: (peerKey: string) => boolean = () => false;
    const receive = new TeacherReceivePaths({
      offerApplied: (peerKey) => applied(peerKey),
      timers: new FakeTimers(0),
      log: { info: vi.fn(), warn: vi.fn() },
      baseline: () => view,
      hasLiveVideoTrack: () => false,
      lastTrackActivityAt: () => null,
      connectionStates: () => null,
      hasSignaling: () => true,
      sentQualityMode: () => null,
      realtimeAttachAuthoritative: () => false,
      surveillanceAttemptActive: () => false,
      restoreVerdictExists: () => false,
      surveillanceChannelOpen: () => false,
      restoreDescriptorExists: () => false,
      reverseRequestAllowed: () => false,
      sendRequestOffer: async () => false,
      closeReceivePath: () => undefined,
      requestTeacherShareOffer: () => undefined,
      transientHoldMs: 4_000,
      iceRestartDelayMs: 1_500,
    });
    const later: LaterNegotiationParts = {
      ...laterNegotiationStubs,
      queueReceiveCandidate: (id, candidate) => receive.queueBeforeOffer(id, candidate),
      admitReceiveCandidate: (id, metadata, route) => receive.admitCandidate(id, metadata, route),
      rebindReceiveCandidates: (id) => receive.rebindOnOffer(id),
      takeReceiveCandidates: (id) => receive.takeAfterOffer(id),
    };
    const teacher = setup({ teacher: true, later });
    applied = (peerKey) => Boolean(teacher.peerConnections.get(peerKey)?.remoteDescription);
    return { ...teacher, receive };
  }
  const candidate = (name: string, negotiationMetadata: Record<string, unknown> | null = null) =>
    record({
      type: 'ice-candidate',
      candidate: { candidate: name, sdpMid: '0' },
      negotiationMetadata: negotiationMetadata as SignalingRecord['negotiationMetadata'],
    });
  const names = (pc: NegotiatingFake | undefined) =>
    (pc?.candidates ?? []).map((c) => (c as { candidate: string }).candidate);
  const VIDEO = 'v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\n';

  it('lands in the section its metadata names, with the user fragment of its line', async () => {
    const { handlers, peerConnections } = teacherWithReceivePaths(thumbnails);
    await handlers.handleIncomingOffer('student-1', DATA_ONLY);
    const mlineMap = [
      { mlineId: 'm-video', mid: '0', sdpIndex: 0, iceUfrag: 'map-ufrag' },
      { mlineId: 'm-data', mid: '1', sdpIndex: 1, iceUfrag: 'map-ufrag' },
    ];
    const line = 'candidate:1 1 udp 2122260223 192.168.1.5 50000 typ host ufrag line-ufrag';
    const named = { phase: 'SURVEILLANCE', mlineId: 'm-data', mlineMap };
    await handlers.handleIncomingIceCandidate(
      record({
        type: 'ice-candidate',
        candidate: { candidate: line, sdpMid: '0' },
        negotiationMetadata: named as never,
      }),
    );
    // No section named: the candidate's own mid, and the line's fragment.
    await handlers.handleIncomingIceCandidate(
      record({ type: 'ice-candidate', candidate: { candidate: line, sdpMid: '0' }, negotiationMetadata: null }),
    );
    expect(peerConnections.get('recv-student-1')!.candidates).toEqual([
      { candidate: line, sdpMid: '1', sdpMLineIndex: 1, usernameFragment: 'line-ufrag' },
      { candidate: line, sdpMid: '0', usernameFragment: 'line-ufrag' },
    ]);
  });

  it("goes to the route it names, and waits for that route's offer", async () => {
    const { handlers, peerConnections } = teacherWithReceivePaths(thumbnails);
    await handlers.handleIncomingOffer('student-1', DATA_ONLY);
    await handlers.handleIncomingIceCandidate(candidate('t1', { phase: 'SURVEILLANCE' }));
    await handlers.handleIncomingIceCandidate(candidate('plain'));
    // The student's realtime uplink trickles before its video offer: not on the thumbnail path.
    await handlers.handleIncomingIceCandidate(candidate('rt1', { phase: 'REALTIME' }));
    expect(names(peerConnections.get('recv-student-1'))).toEqual(['t1', 'plain']);
    await handlers.handleIncomingOffer('student-1', VIDEO);
    expect(names(peerConnections.get('recv-rt-student-1'))).toEqual(['rt1']);
    // Both routes applied: a thumbnail candidate still reaches the thumbnail path.
    await handlers.handleIncomingIceCandidate(candidate('t2', { phase: 'SURVEILLANCE' }));
    await handlers.handleIncomingIceCandidate(candidate('rt2', { phase: 'REALTIME' }));
    expect(names(peerConnections.get('recv-student-1'))).toEqual(['t1', 'plain', 't2']);
    expect(names(peerConnections.get('recv-rt-student-1'))).toEqual(['rt1', 'rt2']);
  });

  it.each([
    ['an older epoch', { epoch: 1 }, false],
    ['another contract session', { contractSessionId: 'contract-1' }, false],
    ['another lineage', { lineageId: 'lin-1' }, false],
    ["the student's fence", { contractSessionId: 'contract-2', lineageId: 'lin-2', epoch: 2 }, true],
  ])('naming %s is admitted only to its own fence', async (_case, fence, admitted) => {
    const { handlers, peerConnections, receive } = teacherWithReceivePaths(thumbnails);
    await handlers.handleIncomingOffer('student-1', DATA_ONLY);
    await handlers.handleIncomingIceCandidate(candidate('c', { phase: 'SURVEILLANCE', ...fence }));
    expect(names(peerConnections.get('recv-student-1'))).toEqual(admitted ? ['c'] : []);
    expect(receive.queuedCount('student-1')).toBe(0);
  });

  // [case, the student's baseline]
  it.each([
    ['fenced under its baseline', thumbnails],
    ['without a baseline, kept under the student', null],
  ])('before the offer, or while it is applied, wait for it and follow it in order: %s', async (_case, view) => {
    const { handlers, peerConnections, receive } = teacherWithReceivePaths(view);
    await handlers.handleIncomingIceCandidate(candidate('c1'));
    await handlers.handleIncomingIceCandidate(candidate('c2'));
    expect(receive.queuedCount('student-1')).toBe(view ? 2 : 0);
    const offer = handlers.handleIncomingOffer('student-1', DATA_ONLY);
    // Arrives while the offer is on its way in.
    await handlers.handleIncomingIceCandidate(candidate('c3'));
    await offer;
    const pc = peerConnections.get('recv-student-1')!;
    expect(pc.applied[0]).toMatch(/^offer:/);
    expect(pc.candidates.map((c) => (c as { candidate: string }).candidate)).toEqual(['c1', 'c2', 'c3']);
    expect(receive.queuedCount('student-1')).toBe(0);
    // Once applied, a trickled candidate goes straight to the connection.
    await handlers.handleIncomingIceCandidate(candidate('c4'));
    expect(pc.candidates).toHaveLength(4);
  });

  it("keeps a student's candidates for the answer the teacher awaits on its own offer", async () => {
    const { handlers, peerConnections, receive } = teacherWithReceivePaths(thumbnails);
    const metaDeps = { sha1Hex: async (t: string) => `sha1-${t.length}`, randomId: () => 'id', now: () => 0 };
    const offer = await buildNegotiationMetadata(
      { sdp: OFFER, negotiationId: 'n1', lineageId: 'l1', generation: 4 },
      metaDeps,
    );
    const answer = await buildNegotiationMetadata(
      { sdp: ANSWER, negotiationId: 'a1', inReplyTo: 'n1', lineageId: 'l1', generation: 4 },
      metaDeps,
    );
    const send = new NegotiatingFake('send-student-1');
    send.signalingState = 'have-local-offer';
    peerConnections.set('send-student-1', send);
    handlers.localOfferByPeer.set('send-student-1', { sdp: OFFER, metadata: offer as never, at: 0 });
    handlers.answerRouteByPeer.set('student-1', 'send-student-1');
    await handlers.handleIncomingIceCandidate(candidate('a1'));
    expect(receive.queuedCount('student-1')).toBe(0);
    await handlers.handleIncomingAnswer(record({ sdp: ANSWER, negotiationMetadata: answer }));
    expect(send.applied).toHaveLength(1);
    expect(send.candidates).toEqual([{ candidate: 'a1', sdpMid: '0' }]);
  });
});
