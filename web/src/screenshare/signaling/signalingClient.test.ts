import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { isRoomMediaScope, sessionScopeOf, TEACHER_SHARE_METADATA_REQUIRED } from './records';
import { SignalingClient, type SignalingCallbacks, type SignalingClientDeps } from './signalingClient';
import { flush, TestTransport } from '../../testing/signalingTestTransport';
import { PresentationPresenceStore } from '../teacher-share/presentationPresence';

const ME = 's1';
const TEACHER = 'teacher-7';
let timers: FakeTimers;
let transport: TestTransport;
let lines: { level: string; text: string }[];
let monitored: { level: string; eventCode: string; message: string; tags?: unknown }[];
let serviceErrors: string[];
let ids: number;

function client(callbacks: SignalingCallbacks = {}, overrides: Partial<SignalingClientDeps> = {}) {
  const log =
    (level: string) =>
    (...args: unknown[]) =>
      void lines.push({ level, text: args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' ') });
  return new SignalingClient(
    'http://127.0.0.1',
    ME,
    { onOffer: vi.fn(), onAnswer: vi.fn(), onIceCandidate: vi.fn(), onRequestOffer: vi.fn(), ...callbacks },
    transport,
    {
      timers,
      randomUUID: () => `uuid-${++ids}`,
      log: { debug: log('debug'), log: log('log'), warn: log('warn'), error: log('error') },
      monitor: (level, event) =>
        void monitored.push({ level, eventCode: event.eventCode, message: event.message, tags: event.context?.tags }),
      reportServiceError: (text) => void serviceErrors.push(text),
      presentationSessionId: () => 'presentation-3',
      ...overrides,
    },
  );
}

beforeEach(() => {
  timers = new FakeTimers();
  transport = new TestTransport();
  lines = [];
  monitored = [];
  serviceErrors = [];
  ids = 0;
});

const shareMetadata = {
  negotiationId: 'n1',
  lineageId: 'l1',
  phase: 'REALTIME' as const,
  version: '1.0',
  teacherShareSessionId: 'share-9',
  generation: 2,
};

describe('sending', () => {
  it('sends an offer with a teacher-share session as a teacher-share offer on 72, without one as an offer on 70', async () => {
    const c = client();
    expect(
      await c.sendOfferAsync('room:1', ME === 's1' ? 's2' : 's1', { type: 'offer', sdp: 'v=0' }, shareMetadata),
    ).toBe(true);
    const share = transport.last();
    expect(share.msgType).toBe(72);
    expect(share.requestId).toBe('uuid-1');
    expect(share.body).toMatchObject({
      type: 'teacher-share-offer',
      fromId: ME,
      toId: 's2',
      sdp: 'v=0',
      offerId: 'n1',
      lineageId: 'l1',
      generation: 2,
      teacherShareSessionId: 'share-9',
      negotiationMetadata: { presentationSessionId: 'presentation-3' },
    });

    expect(
      await c.sendOfferAsync('room:1', 's2', 'v=0', {
        negotiationId: 'n2',
        lineageId: 'n2',
        phase: 'REALTIME',
        version: '1.0',
      }),
    ).toBe(true);
    expect(transport.last()).toMatchObject({ msgType: 70, body: { type: 'offer', offerId: 'n2' } });
    expect(transport.last().body.presentationSessionId).toBeUndefined();
  });

  it.each([
    ['contract teacher-share', { contract: 'teacher-share' }, 72],
    ['contract teacher-broadcast-primary', { contract: 'teacher-broadcast-primary' }, 72],
    ['intent', { intent: 'teacher-broadcast-primary' }, 72],
    ['peer role', { peerRole: 'student-requesting-teacher-broadcast-primary' }, 72],
    ['empty session id', { teacherShareSessionId: '' }, 70],
    ['another contract', { contract: 'realtime' }, 70],
  ])('routes an answer and a candidate by the metadata: %s', (_name, markers, msgType) => {
    const c = client();
    const metadata = { negotiationId: 'n', lineageId: 'n', phase: 'REALTIME' as const, version: '1.0', ...markers };
    c.sendAnswer('room:1', TEACHER, 'v=0', metadata);
    c.sendIceCandidate('room:1', TEACHER, { candidate: 'candidate:1 1 UDP 1 127.0.0.1 5000 typ host' }, metadata);
    const prefix = msgType === 72 ? 'teacher-share-' : '';
    expect(transport.sent.map((s) => [s.msgType, s.body.type])).toEqual([
      [msgType, `${prefix}answer`],
      [msgType, `${prefix}ice-candidate`],
    ]);
    expect(transport.last().body.candidate).toMatchObject({ type: 'host', sdpMid: null });
  });

  it('refuses teacher-share sends whose metadata is not a teacher-share negotiation', async () => {
    const c = client();
    const plain = { negotiationId: 'n', lineageId: 'n', phase: 'REALTIME' as const, version: '1.0' };
    await expect(c.sendTeacherShareOfferAsync('room:1', 's2', 'v=0', plain)).rejects.toThrow(
      TEACHER_SHARE_METADATA_REQUIRED,
    );
    await expect(c.sendTeacherShareAnswerAsync('room:1', TEACHER, 'v=0', plain)).rejects.toThrow(
      TEACHER_SHARE_METADATA_REQUIRED,
    );
    expect(() => c.sendTeacherShareIceCandidate('room:1', TEACHER, { candidate: 'c' }, plain)).toThrow(
      TEACHER_SHARE_METADATA_REQUIRED,
    );
    await expect(c.sendTeacherShareRequestOfferAsync('room:1', TEACHER, plain)).rejects.toThrow(
      TEACHER_SHARE_METADATA_REQUIRED,
    );
    expect(transport.sent).toEqual([]);
  });

  it('a request-offer on 70 follows the relayed answer; on 72 only the send counts', async () => {
    const c = client();
    const pending = c.sendRequestOfferAsync('room:1', TEACHER);
    await flush();
    expect(transport.last().body.timingTrace).toEqual({ requestOfferSentAt: timers.now() });
    transport.deliver({
      msgType: 70,
      status: 'success',
      data: { success: true, relayed: false },
      requestId: transport.last().requestId,
    });
    expect(await pending).toBe(false);
    expect(lines.some((l) => l.text.includes('REQUEST_OFFER acknowledged but not relayed:'))).toBe(true);

    const relayed = c.sendRequestOfferAsync('room:1', TEACHER, { reason: 'recv_connection_failed_retry' } as never, {
      requestOfferSentAt: 5,
    });
    await flush();
    expect(transport.last().body.timingTrace).toEqual({ requestOfferSentAt: 5 });
    // The reason travels at the top of the body, where the receiving side reads it.
    expect(transport.last().body.reason).toBe('recv_connection_failed_retry');
    transport.deliver({
      msgType: 70,
      status: 'success',
      data: { success: true, relayed: true },
      requestId: transport.last().requestId,
    });
    expect(await relayed).toBe(true);

    expect(await c.sendTeacherShareRequestOfferAsync('room:1', TEACHER, shareMetadata)).toBe(true);
    expect(transport.last()).toMatchObject({ msgType: 72, body: { type: 'teacher-share-request-offer' } });
  });

  it('waits up to 3 s for the connection before an offer, and fails when it stays down', async () => {
    transport.connected = false;
    const c = client();
    const late = c.sendOfferAsync('room:1', 's2', 'v=0');
    await flush();
    timers.advance(1_000);
    transport.connected = true;
    timers.advance(100);
    expect(await late).toBe(true);

    transport.connected = false;
    const never = c.sendAnswerAsync('room:1', 's2', 'v=0');
    await flush();
    timers.advance(3_000);
    expect(await never).toBe(false);
  });

  it('the stop signal reports relayed, rejected and thrown outcomes', async () => {
    const c = client({ onTeacherShareAnswer: vi.fn() });
    const stop = () => c.sendTeacherShareStopAsync('room:1', 's2', shareMetadata, 'share-ended');
    const relayed = stop();
    transport.deliver({
      msgType: 72,
      status: 'success',
      data: { success: true, relayed: true },
      requestId: transport.last().requestId,
    });
    expect(await relayed).toBe(true);
    expect(transport.last().body).toMatchObject({
      type: 'teacher-share-stop',
      reason: 'share-ended',
      teacherShareSessionId: 'share-9',
    });

    const rejected = stop();
    transport.deliver({
      msgType: 72,
      status: 'success',
      data: { success: true, relayed: false },
      requestId: transport.last().requestId,
    });
    expect(await rejected).toBe(false);

    const thrown = stop();
    timers.advance(5_000);
    await expect(thrown).rejects.toThrow('Request timeout: MsgType 72 (5000ms)');
    expect(monitored.map((m) => m.message)).toEqual([
      'Teacher share stop signal relayed to students',
      'Teacher share stop signal was not relayed (server rejected); student may keep a frozen last frame',
      'Teacher share stop signal send threw; student may keep a frozen last frame',
    ]);
    expect(monitored[0].tags).toEqual({ lane: 'teacher_broadcast', role: 'send', phase: 'recovery' });
  });
});

describe('send failures in the log', () => {
  it.each([
    ['a refused offer is the offer-send failure', 'offer', null, 'ORVEL_SIGNALING_OFFER_SEND_FAILED'],
    [
      'a thrown send is summarised with its secrets redacted',
      'answer',
      'socket closed token=abc123',
      'ORVEL_SIGNALING_FAILURE',
    ],
  ])('%s', async (_name, kind, thrown, code) => {
    const c = client();
    transport.sendMessage = () => {
      if (thrown) throw new Error(thrown);
      return false;
    };
    const send = kind === 'offer' ? c.sendOfferAsync : c.sendAnswerAsync;
    expect(await send.call(c, 'room:1', TEACHER, { type: kind, sdp: 'v=0' })).toBe(false);
    const line = lines.find((l) => l.level === (thrown ? 'error' : 'warn'))!.text;
    expect(line).toContain(`"code":"${code}"`);
    if (thrown) expect(line).toContain('socket closed token=[REDACTED]');
    else expect(line).toContain('"status":"transport-failed"');
    expect(line).not.toContain('abc123');
  });
});

describe('request and reply', () => {
  it('times out, fails on a refused send and rejects an error reply with its message', async () => {
    const c = client({ onStatusAnswer: vi.fn() });
    const slow = c.sendRequestAsync(70, { type: 'x' }, 5_000);
    timers.advance(5_000);
    await expect(slow).rejects.toThrow('Request timeout: MsgType 70 (5000ms)');

    transport.accept = false;
    await expect(c.sendRequestAsync(70, { type: 'x' })).rejects.toThrow('Transport send failed: MsgType 70');
    transport.accept = true;

    const refused = c.sendRequestAsync(74, { type: 'x' });
    transport.deliver({ msgType: 74, status: 'error', data: {}, requestId: transport.last().requestId });
    await expect(refused).rejects.toThrow('Request failed');
  });

  it('an acknowledgement without a request id settles the oldest waiting request of its type', async () => {
    const c = client({ onStatusOffer: vi.fn() });
    const first = c.sendRequestAsync(74, { type: 'a' });
    const second = c.sendRequestAsync(74, { type: 'b' });
    const other = c.sendRequestAsync(70, { type: 'c' });
    transport.deliver({ msgType: 74, status: 'success', data: { success: true, relayed: true } });
    await expect(first).resolves.toMatchObject({ data: { relayed: true } });
    transport.deliver({ msgType: 70, status: 'success', data: { success: true, relayed: true } });
    await expect(other).resolves.toBeTruthy();
    transport.deliver({ msgType: 74, status: 'success' });
    await expect(second).resolves.toBeTruthy();
  });
});

describe('receiving', () => {
  const record = (extra: Record<string, unknown>) => ({
    msgType: 70,
    status: 'success',
    data: { type: 'offer', fromId: TEACHER, toId: ME, sdp: 'v=0', sessionId: 'room:1', ...extra },
  });

  it('drops records addressed to another client or without a sender', async () => {
    const onOffer = vi.fn();
    client({ onOffer });
    transport.deliver(record({ toId: 's9' }));
    transport.deliver(record({ fromId: undefined }));
    transport.deliver(record({ type: undefined, data: undefined }));
    await flush();
    expect(onOffer).not.toHaveBeenCalled();
    expect(lines.map((l) => l.text)).toEqual(
      expect.arrayContaining([
        expect.stringContaining('Signaling message addressed to different client, ignoring'),
        expect.stringContaining('Message missing fromId/toId fields, ignoring'),
      ]),
    );
    transport.deliver(record({}));
    await flush();
    expect(onOffer).toHaveBeenCalledOnce();
  });

  it('normalises what it hands on', async () => {
    const onOffer = vi.fn();
    const onTeacherShareOffer = vi.fn();
    client({ onOffer, onTeacherShareOffer });
    const metadata = {
      negotiationId: 'n5',
      lineageId: 'l5',
      phase: 'REALTIME',
      generation: 3,
      engine: 'js-webrtc-json',
      supportedDcEngines: ['libdatachannel', 'native-webrtc-binary', 'unsupported'],
      lane: 'status',
    };
    transport.deliver(
      record({
        negotiationMetadata: metadata,
        expectedOfferShape: 'native-uplink',
        reentryIntent: 'resume',
        restartRequired: 'yes',
        lane: 'quality-control',
      }),
    );
    transport.deliver({
      msgType: 72,
      status: 'signal',
      data: {
        type: 'teacher-share-offer',
        fromId: TEACHER,
        toId: ME,
        teacherShareSessionId: 'x',
        expectedOfferShape: 'dc',
        reentryIntent: 'resume',
        restartRequired: true,
      },
    });
    await flush();
    const normal = onOffer.mock.calls[0][0];
    expect(normal).toMatchObject({
      offerId: 'n5',
      lineageId: 'l5',
      generation: 3,
      phase: 'REALTIME',
      expectedOfferShape: 'video',
      reentryIntent: 'resume',
      restartRequired: false,
      lane: 'quality-control',
    });
    expect(normal.engine).toBeUndefined();
    expect(normal.supportedDcEngines).toEqual(['libdatachannel']);
    const share = onTeacherShareOffer.mock.calls[0][0];
    expect(share.expectedOfferShape).toBe('dc-only');
    expect('reentryIntent' in share).toBe(false);
    expect('restartRequired' in share).toBe(false);
  });

  it.each([
    ['video', 'video'],
    ['video-capable', 'video'],
    ['native-uplink', 'video'],
    ['dc-only', 'dc-only'],
    [undefined, 'dc-only'],
  ])('maps an offer shape %s to %s', async (shape, expected) => {
    const onOffer = vi.fn();
    client({ onOffer });
    transport.deliver(record({ expectedOfferShape: shape }));
    await flush();
    expect(onOffer.mock.calls[0][0].expectedOfferShape).toBe(expected);
  });

  it('dispatches handshakes by subtype and drops uplink bit rates and file-transfer records', async () => {
    const onTeacherReceiveContextAck = vi.fn();
    client({ onTeacherReceiveContextAck });
    const handshake = (subtype: string) => ({
      msgType: 70,
      status: 'signal',
      data: { type: 'handshake', subtype, fromId: TEACHER, toId: ME },
    });
    transport.deliver(handshake('teacher_receive_context_ack'));
    transport.deliver(handshake('realtime_uplink_bitrate'));
    transport.deliver(handshake('mystery'));
    transport.deliver({
      msgType: 70,
      status: 'success',
      data: { type: 'file-transfer-capability-request', fromId: TEACHER, toId: ME },
    });
    transport.deliver({ msgType: 70, status: 'success', data: { type: 'gossip', fromId: TEACHER, toId: ME } });
    await flush();
    expect(onTeacherReceiveContextAck).toHaveBeenCalledOnce();
    const warnings = lines.filter((l) => l.level === 'warn').map((l) => l.text);
    expect(warnings).toEqual([
      expect.stringContaining('Unknown handshake subtype: mystery'),
      expect.stringContaining('Unknown message type: gossip'),
    ]);
  });

  it('listens only to the numbers of the callbacks it was given, and always to 79', () => {
    new SignalingClient('u', ME, { onStatusOffer: vi.fn() }, transport, {
      timers,
      log: console,
      monitor: () => undefined,
    });
    expect(transport.listened().sort()).toEqual([74, 79]);
  });

  it('passes service errors to membership recovery', async () => {
    client();
    transport.deliver({ msgType: 70, status: 'error', message: '방에 참여하지 않은 상태입니다' });
    await flush();
    expect(serviceErrors).toEqual(['방에 참여하지 않은 상태입니다']);
  });
});

describe('service messages', () => {
  it('maps recovery directives: tier 0 has no tier, acknowledgements and invalid payloads are dropped', async () => {
    const onRecoveryDirective = vi.fn();
    client({ onRecoveryDirective });
    const directive = {
      success: true,
      tier: 0,
      timestamp: '2026-03-02T09:00:00Z',
      failedUpstreamId: 's3',
      suggestedUpstreamId: TEACHER,
    };
    transport.deliver({ msgType: 75, status: 'success', data: directive });
    transport.deliver({ msgType: 75, status: 'success', data: { ...directive, tier: 2, targetStudentIds: ['s4'] } });
    transport.deliver({ msgType: 75, status: 'success', data: { ...directive, kind: 'ack' } });
    transport.deliver({ msgType: 75, status: 'success', data: { success: true, tier: '1', timestamp: 'x' } });
    await flush();
    expect(onRecoveryDirective.mock.calls.map(([d]) => d)).toEqual([
      {
        kind: 'teacher_direct_path_recovery',
        source: 'msg75_recovery_directive',
        transport: 'msg75_recovery_directive',
        failedUpstreamId: 's3',
        suggestedUpstreamId: TEACHER,
        targetStudentIds: [],
        timestamp: directive.timestamp,
        rawPayload: directive,
      },
      expect.objectContaining({ tier: 2, targetStudentIds: ['s4'] }),
    ]);
    expect('tier' in onRecoveryDirective.mock.calls[0][0]).toBe(false);
    expect(lines.some((l) => l.text.includes('Invalid Msg75 payload received, ignoring'))).toBe(true);
  });

  it('reports a runtime-state rejection once per connection', async () => {
    client();
    const rejection = { msgType: 79, status: 'error', errorCode: 'room_state_conflict', message: 'stale revision' };
    transport.deliver(rejection);
    transport.deliver(rejection);
    transport.deliver({ msgType: 79, status: 'error', errorCode: 'unsupported_msg_type' });
    transport.deliver({ msgType: 79, status: 'success', data: { success: true } });
    await flush();
    expect(monitored.map((m) => m.message)).toEqual(['서버가 방 화면공유 상태 보고를 거부했다: stale revision']);
    transport.open();
    transport.deliver(rejection);
    await flush();
    expect(monitored).toHaveLength(2);
  });
});

describe('connection', () => {
  it('reports a bridge that never connects after 10 s and connects on the bridge opening', () => {
    transport.connected = false;
    const onError = vi.fn();
    const onConnect = vi.fn();
    client({ onError, onConnect });
    timers.advance(9_999);
    expect(onError).not.toHaveBeenCalled();
    timers.advance(1);
    expect(onError).toHaveBeenCalledWith(new Error('SocketBridge connection timeout'));
    expect(monitored[0]).toMatchObject({ level: 'error', eventCode: 'SIGNALING_TIMEOUT' });
    transport.open();
    expect(onConnect).toHaveBeenCalledOnce();
  });

  it('after disconnect it hears nothing and sends nothing', async () => {
    const onOffer = vi.fn();
    const c = client({ onOffer });
    c.disconnect();
    transport.deliver({ msgType: 70, status: 'success', data: { type: 'offer', fromId: TEACHER, toId: ME } });
    expect(await c.sendOfferAsync('room:1', TEACHER, 'v=0')).toBe(false);
    expect(onOffer).not.toHaveBeenCalled();
    expect(transport.listened()).toEqual([]);
  });
});

describe('the socket factory', () => {
  it('builds one client at a time over the page bridge, disconnecting the previous one', async () => {
    const { installSignalingClientFactory } = await import('./index');
    const factory = await import('../../services/socket/socketFactory');
    const uninstall = installSignalingClientFactory();
    try {
      const options = {
        callbacks: { onOffer: vi.fn() },
        deps: { timers, log: { debug: vi.fn(), log: vi.fn(), warn: vi.fn(), error: vi.fn() }, monitor: vi.fn() },
      };
      const first = factory.createSignalingClient<SignalingClient>('http://127.0.0.1', 's1', options);
      const second = factory.createSignalingClient<SignalingClient>('http://127.0.0.1', 's1', options);
      expect(factory.getSignalingClient()).toBe(second);
      expect(first.sendOffer('room:1', TEACHER, 'v=0')).toBe(false); // no bridge any more
      expect(options.deps.log.warn).toHaveBeenCalledWith('[SignalingClient] Cannot send: no socket bridge');
    } finally {
      factory.destroySignalingClient();
      factory.destroySocketBridgeInstance();
      uninstall();
    }
  });
});

describe('records', () => {
  it.each([
    ['independent:lane-1', 'independent', false],
    ['file-transfer:abc', 'file-transfer', false],
    ['file-transfer-native:7:teacher-1:student-2:f-1', 'file-transfer', false],
    ['', 'unknown', true],
    [undefined, 'unknown', true],
    ['room:12', 'room', true],
  ])('a session id %j has the scope %s (room media: %s)', (sessionId, scope, roomMedia) => {
    expect(sessionScopeOf(sessionId)).toBe(scope);
    expect(isRoomMediaScope(sessionId)).toBe(roomMedia);
  });

  it('builds receive-context handshakes: the request bare, the others with the lifecycle fields, the ack with duplicate', () => {
    const c = client();
    const context = {
      requestId: 'q1',
      reason: 'join',
      useCase: 'reattach',
      currentBaseline: null,
      targetBaseline: 'video',
      epoch: 3,
      duplicate: true,
    };
    c.sendTeacherReceiveContextRequest('room:1', TEACHER, { requestId: 'q1', reason: 'join' });
    c.sendTeacherReceiveContext('room:1', TEACHER, context);
    c.sendTeacherReceiveContext('room:1', TEACHER, { ...context, subtype: 'teacher_receive_context_ack' });
    c.sendRealtimeUplinkBitrate('room:1', TEACHER, 1_500_000);
    const [request, full, ack, bitrate] = transport.sent.map((s) => s.body);
    expect(Object.keys(request).sort()).toEqual([
      'fromId',
      'reason',
      'requestId',
      'sessionId',
      'subtype',
      'timestamp',
      'toId',
      'type',
    ]);
    expect(full).toMatchObject({
      type: 'handshake',
      subtype: 'teacher_receive_context',
      useCase: 'reattach',
      targetBaseline: 'video',
      epoch: 3,
    });
    expect('duplicate' in full).toBe(false);
    expect(ack).toMatchObject({ subtype: 'teacher_receive_context_ack', duplicate: true });
    expect(bitrate).toMatchObject({
      type: 'handshake',
      subtype: 'realtime_uplink_bitrate',
      targetBitrate: 1_500_000,
      timestamp: timers.now(),
    });
  });
});

it('writes an identical debug line at most once per 15 s and counts the repeats', async () => {
  client();
  const offer = { msgType: 70, status: 'success', data: { type: 'offer', fromId: TEACHER, toId: ME, sdp: 'v=0' } };
  transport.deliver(offer);
  transport.deliver(offer);
  timers.advance(14_999);
  transport.deliver(offer);
  timers.advance(1);
  transport.deliver(offer);
  await flush();
  expect(lines.filter((l) => l.level === 'debug').map((l) => l.text)).toEqual([
    `[SignalingClient] Received offer from ${TEACHER}`,
    `[SignalingClient] Received offer from ${TEACHER} (2 repeats suppressed)`,
  ]);
});

describe('presentation presence', () => {
  it('message 97, pushed or confirmed, updates the presence; an older revision of the room does not', async () => {
    const presence = new PresentationPresenceStore();
    client({}, { presence });
    const deliver = async (data: unknown) => {
      transport.deliver({ msgType: 97, status: 'success', data: data as Record<string, unknown> });
      await flush();
    };
    await deliver({
      roomId: 7,
      active: true,
      revision: 3,
      sessionId: 'p-1',
      studentId: 'student-2',
      studentName: 'Mina',
    });
    expect(presence.get()).toEqual({
      roomId: '7',
      active: true,
      known: true,
      revision: 3,
      sessionId: 'p-1',
      studentId: 'student-2',
      studentName: 'Mina',
    });
    await deliver({ roomId: 7, active: false, revision: 2 });
    expect(presence.get().active).toBe(true);
    await deliver({ roomId: 7, active: false, revision: 4 });
    expect(presence.get()).toMatchObject({ active: false, revision: 4, sessionId: null });
    await deliver('not a record');
    expect(presence.get().revision).toBe(4);
  });
});
