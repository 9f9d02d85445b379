import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import {
  BRIDGE_LIMITS,
  NOT_INITIALIZED,
  NativeFileTransferSignalingBridge,
  nativeSessionId,
  parseNativeSessionId,
  type NativeSignal,
} from './signalingBridge';
import { FakeSignalSocket, quiet, settle } from '../../../testing/fileTransfer/nativeFakes';

const ROOM = 7;
const TEACHER = 'teacher-1';
const STUDENT = 'student-2';
const FILE = 'f-1';
const SESSION = nativeSessionId(ROOM, TEACHER, STUDENT, FILE);

function harness(me: string, log: Pick<Console, 'log' | 'warn' | 'error'> = quiet) {
  const socket = new FakeSignalSocket();
  const timers = new FakeTimers();
  const bridge = new NativeFileTransferSignalingBridge({ socket: () => socket, timers, log });
  bridge.initialize({ roomId: ROOM, clientId: me });
  return { socket, timers, bridge };
}

const signal = (fields: Partial<NativeSignal> & Record<string, unknown>) => ({
  type: 'offer',
  sessionId: SESSION,
  fromId: TEACHER,
  toId: STUDENT,
  sdp: 'v=0',
  ...fields,
});

describe('native session ids', () => {
  it('keeps colons of the file id and refuses ids off the grammar', () => {
    expect(parseNativeSessionId(nativeSessionId(7, 'teacher-1', 'student-2', 'a:b'))).toEqual({
      roomId: 7,
      teacherId: 'teacher-1',
      studentId: 'student-2',
      fileId: 'a:b',
    });
    for (const id of [
      'file-transfer-native:7:teacher-1:student-2',
      'file-transfer-native:x7:teacher-1:student-2:f',
      'file-transfer-native:99999999999999999:t:s:f',
      'file-transfer-native:7::student-2:f',
      'independent:7:teacher-1:student-2:f',
    ]) {
      expect(parseNativeSessionId(id), id).toBeNull();
    }
  });
});

describe('which records the bridge takes', () => {
  it.each([
    ['another room', { sessionId: nativeSessionId(8, TEACHER, STUDENT, FILE) }],
    ['a sender that is not the other party', { fromId: 'student-3' }],
    ['the student as its own sender', { fromId: STUDENT }],
    ['fewer than five id parts', { sessionId: `file-transfer-native:${ROOM}:${TEACHER}:${STUDENT}` }],
    ['another addressee', { toId: 'student-3' }],
    ['an empty file id', { sessionId: `file-transfer-native:${ROOM}:${TEACHER}:${STUDENT}:` }],
  ])('ignores %s', async (_what, fields) => {
    const { socket, bridge } = harness(STUDENT);
    const onOffer = vi.fn();
    bridge.registerReceiverSession('sessionId' in fields ? fields.sessionId : SESSION, { onOffer });
    socket.deliver(signal(fields));
    socket.deliver(signal({ ...fields, type: 'file-transfer-capability-request' }));
    await settle();
    expect(onOffer).not.toHaveBeenCalled();
    expect(socket.sent).toEqual([]);
  });

  it('hands an offer from the teacher to the receiver and an answer from the student to the sender', async () => {
    const student = harness(STUDENT);
    const onOffer = vi.fn();
    student.bridge.registerReceiverSession(SESSION, { onOffer });
    student.socket.deliver(signal({}));
    const teacher = harness(TEACHER);
    const onAnswer = vi.fn();
    teacher.bridge.registerSenderSession(SESSION, { onAnswer });
    teacher.socket.deliver(signal({ type: 'answer', fromId: STUDENT, toId: TEACHER }));
    await settle();
    expect(onOffer).toHaveBeenCalledWith(expect.objectContaining({ type: 'offer', sdp: 'v=0' }));
    expect(onAnswer).toHaveBeenCalledWith(expect.objectContaining({ type: 'answer', fromId: STUDENT }));
  });
});

describe('capability probe', () => {
  it('a desktop receiver answers an empty list and the prober resolves false', async () => {
    const teacher = harness(TEACHER);
    const student = harness(STUDENT);
    student.bridge.setNativeReceiverCapability(false);
    // The service relays each side's records to the other, the sender stamped.
    teacher.socket.onSend = (body) => student.socket.deliver(body);
    student.socket.onSend = (body) => teacher.socket.deliver(body);
    await expect(teacher.bridge.probeNativeReceiver(SESSION, FILE, STUDENT)).resolves.toBe(false);
    expect(student.socket.ofType('file-transfer-capability-response')).toEqual([
      expect.objectContaining({
        sessionId: SESSION,
        fromId: STUDENT,
        toId: TEACHER,
        engine: 'native-webrtc-binary',
        dcProtocolVersion: 1,
        supportedDcEngines: [],
        laneSessionId: FILE,
      }),
    ]);
  });

  it('resolves true for a capable receiver; an old protocol or no answer in 2000 ms is false', async () => {
    const { socket, timers, bridge } = harness(TEACHER);
    const answer = (fields: Record<string, unknown>) =>
      socket.deliver({
        type: 'file-transfer-capability-response',
        sessionId: SESSION,
        fromId: STUDENT,
        toId: TEACHER,
        ...fields,
      });
    const capable = bridge.probeNativeReceiver(SESSION, FILE, STUDENT);
    answer({ dcProtocolVersion: 1, supportedDcEngines: ['native-webrtc-binary'] });
    await expect(capable).resolves.toBe(true);
    const old = bridge.probeNativeReceiver(SESSION, FILE, STUDENT);
    answer({ dcProtocolVersion: 0, supportedDcEngines: ['native-webrtc-binary'] });
    await expect(old).resolves.toBe(false);
    const silent = bridge.probeNativeReceiver(SESSION, FILE, STUDENT);
    timers.advance(BRIDGE_LIMITS.requestTimeoutMs - 1);
    answer({ dcProtocolVersion: 1, supportedDcEngines: ['native-webrtc-binary'] });
    await expect(silent).resolves.toBe(true);
    const late = bridge.probeNativeReceiver(SESSION, FILE, STUDENT);
    timers.advance(BRIDGE_LIMITS.requestTimeoutMs);
    await expect(late).resolves.toBe(false);
  });

  it('a newer probe of the same session and peer resolves the older false', async () => {
    const { socket, bridge } = harness(TEACHER);
    const older = bridge.probeNativeReceiver(SESSION, FILE, STUDENT);
    const newer = bridge.probeNativeReceiver(SESSION, FILE, STUDENT);
    await expect(older).resolves.toBe(false);
    socket.deliver({
      type: 'file-transfer-capability-response',
      sessionId: SESSION,
      fromId: STUDENT,
      toId: TEACHER,
      dcProtocolVersion: 1,
      supportedDcEngines: ['native-webrtc-binary'],
    });
    await expect(newer).resolves.toBe(true);
  });
});

describe('transport select', () => {
  async function select(engine: string, from = TEACHER, handler = (_: unknown) => true, capable = false) {
    const { socket, bridge } = harness(STUDENT);
    bridge.setNativeReceiverCapability(capable);
    const seen: unknown[] = [];
    bridge.onTransportSelected((selection) => {
      seen.push(selection);
      return handler(selection);
    });
    socket.deliver(signal({ type: 'file-transfer-transport-select', engine, laneSessionId: FILE, fromId: from }));
    await settle();
    return { reply: socket.ofType('file-transfer-transport-selected')[0], seen };
  }

  it('accepts the JSON engine when a handler takes the file, and answers "unsupported" otherwise', async () => {
    const accepted = await select('js-webrtc-json');
    expect(accepted.reply).toMatchObject({ engine: 'js-webrtc-json', toId: TEACHER, fromId: STUDENT });
    expect(accepted.seen).toEqual([{ fileId: FILE, fromId: TEACHER, transportMode: 'webrtc_dc' }]);
    expect((await select('js-webrtc-json', TEACHER, () => false)).reply).toMatchObject({ engine: 'unsupported' });
    // A client that cannot receive natively never asks its handlers about the native engine.
    const native = await select('native-webrtc-binary');
    expect(native.reply).toMatchObject({ engine: 'unsupported' });
    expect(native.seen).toEqual([]);
    expect((await select('native-webrtc-binary', TEACHER, () => true, true)).reply).toMatchObject({
      engine: 'native-webrtc-binary',
    });
  });

  it('the sender resolves true only when the reply names the engine it asked for', async () => {
    for (const [engine, expected] of [
      ['js-webrtc-json', true],
      ['unsupported', false],
    ] as const) {
      const { socket, bridge } = harness(TEACHER);
      socket.onSend = (body) =>
        socket.deliver({ ...body, type: 'file-transfer-transport-selected', fromId: STUDENT, toId: TEACHER, engine });
      await expect(bridge.selectTransport(SESSION, FILE, STUDENT, 'webrtc_dc')).resolves.toBe(expected);
      expect(socket.ofType('file-transfer-transport-select')[0]).toMatchObject({ engine: 'js-webrtc-json' });
    }
  });
});

describe('signals before their handler', () => {
  it('replays waiting answers and candidates in order on registration, and offers only to a receiver', async () => {
    const { socket, bridge } = harness(TEACHER);
    const from = { fromId: STUDENT, toId: TEACHER };
    socket.deliver(signal({ ...from, type: 'ice-candidate', candidate: { candidate: 'c1' } }));
    socket.deliver(signal({ ...from, type: 'answer', sdp: 'answer-sdp' }));
    socket.deliver(signal({ ...from, type: 'ice-candidate', candidate: { candidate: 'c2' } }));
    const order: string[] = [];
    bridge.registerSenderSession(SESSION, {
      onAnswer: async (s) => {
        await settle();
        order.push(`answer:${s.sdp}`);
      },
      onIceCandidate: (s) => void order.push(`candidate:${(s.candidate as { candidate: string }).candidate}`),
    });
    await settle(40);
    expect(order).toEqual(['candidate:c1', 'answer:answer-sdp', 'candidate:c2']);
  });

  it('drops waiting signals 30 s after the first one of their session', async () => {
    const { socket, timers, bridge } = harness(TEACHER);
    socket.deliver(signal({ fromId: STUDENT, toId: TEACHER, type: 'answer' }));
    timers.advance(BRIDGE_LIMITS.waitingExpiryMs);
    const onAnswer = vi.fn();
    bridge.registerSenderSession(SESSION, { onAnswer });
    await settle();
    expect(onAnswer).not.toHaveBeenCalled();
  });

  it('refuses the 65th session with waiting signals and the 65th signal of one session', async () => {
    const { socket, bridge } = harness(TEACHER);
    const session = (i: number) => nativeSessionId(ROOM, TEACHER, STUDENT, `file-${i}`);
    for (let i = 0; i <= BRIDGE_LIMITS.waitingSessions; i += 1) {
      socket.deliver(signal({ sessionId: session(i), fromId: STUDENT, toId: TEACHER, type: 'answer' }));
    }
    for (let i = 0; i < BRIDGE_LIMITS.waitingPerSession; i += 1) {
      socket.deliver(signal({ sessionId: session(0), fromId: STUDENT, toId: TEACHER, type: 'ice-candidate' }));
    }
    const counts: Record<string, number> = {};
    const count = (id: string) => () => void (counts[id] = (counts[id] ?? 0) + 1);
    for (const i of [0, BRIDGE_LIMITS.waitingSessions - 1, BRIDGE_LIMITS.waitingSessions]) {
      bridge.registerSenderSession(session(i), { onAnswer: count(session(i)), onIceCandidate: count(session(i)) });
    }
    await settle(400);
    expect(counts[session(0)]).toBe(BRIDGE_LIMITS.waitingPerSession);
    expect(counts[session(BRIDGE_LIMITS.waitingSessions - 1)]).toBe(1);
    expect(counts[session(BRIDGE_LIMITS.waitingSessions)]).toBeUndefined();
  });

  it("drops a signal beyond the session's dispatch backlog", async () => {
    const warn = vi.fn();
    const { socket, bridge } = harness(TEACHER, { ...quiet, warn });
    let release = () => undefined as void;
    const handled = vi.fn();
    bridge.registerSenderSession(SESSION, {
      onIceCandidate: () => {
        handled();
        return new Promise<void>((resolve) => (release = resolve));
      },
    });
    for (let i = 0; i <= BRIDGE_LIMITS.dispatchPerSession; i += 1) {
      socket.deliver(signal({ fromId: STUDENT, toId: TEACHER, type: 'ice-candidate' }));
    }
    expect(warn).toHaveBeenCalledWith(
      '[NativeFileTransferSignalingBridge]',
      'Dropping signal because dispatch backlog is full',
      SESSION,
    );
    // One at a time: the second waits for the first.
    await settle();
    expect(handled).toHaveBeenCalledTimes(1);
    release();
    await settle();
    expect(handled).toHaveBeenCalledTimes(2);
  });
});

describe('life cycle', () => {
  it('refuses to send before it is initialised, and closing resolves waiting probes false', async () => {
    const socket = new FakeSignalSocket();
    const bridge = new NativeFileTransferSignalingBridge({
      socket: () => socket,
      timers: new FakeTimers(),
      log: quiet,
    });
    expect(() => bridge.sendOffer(SESSION, STUDENT, 'v=0')).toThrow(NOT_INITIALIZED);
    await expect(bridge.probeNativeReceiver(SESSION, FILE, STUDENT)).rejects.toThrow(NOT_INITIALIZED);
    bridge.initialize({ roomId: ROOM, clientId: TEACHER });
    bridge.initialize({ roomId: String(ROOM), clientId: TEACHER });
    expect(socket.listening()).toBe(1);
    const probe = bridge.probeNativeReceiver(SESSION, FILE, STUDENT);
    bridge.close();
    await expect(probe).resolves.toBe(false);
    expect(socket.listening()).toBe(0);
  });

  it('a record it sends names this client, the protocol version and the room', () => {
    const { socket, bridge } = harness(TEACHER);
    expect(bridge.sendOffer(SESSION, STUDENT, 'v=0', FILE)).toBe(true);
    expect(socket.sent[0]).toEqual({
      type: 'offer',
      sessionId: SESSION,
      toId: STUDENT,
      fromId: TEACHER,
      sdp: 'v=0',
      laneSessionId: FILE,
      dcProtocolVersion: 1,
      roomId: ROOM,
    });
  });
});
