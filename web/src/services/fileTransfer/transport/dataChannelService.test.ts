import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import { IndependentDataChannelService, peerKey } from './dataChannelService';
import { FakeNetwork, settle, type FakePeer } from '../../../testing/fileTransfer/transportHarness';

const ROOM = 7;
const TEACHER = 'teacher-1';
const STUDENT = 'student-1';
const CHANNEL = { id: 'files', label: 'files-data', ordered: true };
const SESSION = `file-transfer:${ROOM}:${STUDENT}:${TEACHER}`;

const log = { debug: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() };

function makeSide(network: FakeNetwork, timers: FakeTimers, clientId: string, isTeacher: boolean) {
  const received: { partner: string; channelId: string; message: unknown }[] = [];
  const opened: string[] = [];
  const service = new IndependentDataChannelService({
    timers,
    log,
    createSignaling: (_url, id, handlers) => network.signaling(id, handlers),
    createPeerConnection: () => network.createPeer(clientId),
  });
  service.initialize({
    serverUrl: 'https://service.example',
    namespace: 'file-transfer',
    roomId: ROOM,
    clientId,
    isTeacher,
    channels: [CHANNEL],
    onMessage: (partner, channelId, message) => received.push({ partner, channelId, message }),
    onOpen: (partner, channelId) => opened.push(`${partner}/${channelId}`),
  });
  return { service, received, opened };
}

function setUp() {
  const network = new FakeNetwork();
  const timers = new FakeTimers();
  const teacher = makeSide(network, timers, TEACHER, true);
  const student = makeSide(network, timers, STUDENT, false);
  return { network, timers, teacher, student };
}

afterEach(() => vi.clearAllMocks());

describe('IndependentDataChannelService connecting', () => {
  it('brings the teacher’s offer on a student’s request and carries messages both ways', async () => {
    const { network, teacher, student } = setUp();
    await student.service.connectToPeer(TEACHER);
    await settle(60);

    expect(network.relayed.map((s) => [s.kind, s.fromId, s.sessionId])).toEqual([
      ['request-offer', STUDENT, SESSION],
      ['offer', TEACHER, SESSION],
      ['answer', STUDENT, SESSION],
    ]);
    const [teacherPeer] = network.peersOf(TEACHER);
    expect(teacherPeer!.channels[0]!.init).toEqual({ ordered: true });
    expect(teacher.opened).toEqual([`${STUDENT}/files`]);
    expect(student.opened).toEqual([`${TEACHER}/files`]);

    expect(await teacher.service.send(STUDENT, 'files', { n: 1 })).toBe(true);
    expect(await student.service.send(TEACHER, 'files', { n: 2 })).toBe(true);
    expect(student.received).toEqual([{ partner: TEACHER, channelId: 'files', message: { n: 1 } }]);
    expect(teacher.received).toEqual([{ partner: STUDENT, channelId: 'files', message: { n: 2 } }]);
    expect(student.service.snapshot(TEACHER).channels.files).toEqual({ send: null, recv: 'open', queued: 0 });
  });

  it('joins a second connect to the running one: one connection, one offer', async () => {
    const { network, timers, teacher } = setUp();
    network.gatherAtOnce = false;
    const first = teacher.service.connectToPeer(STUDENT);
    const second = teacher.service.connectToPeer(STUDENT);
    await settle();
    timers.advance(1_500); // gathering never completes: the offer goes after the limit
    await Promise.all([first, second]);
    await settle(60);
    expect(network.peersOf(TEACHER)).toHaveLength(1);
    expect(network.peersOf(TEACHER)[0]!.offers).toBe(1);
    expect(network.relayed.filter((s) => s.kind === 'offer')).toHaveLength(1);
    // Connected now: a third connect does nothing.
    await teacher.service.connectToPeer(STUDENT);
    expect(network.peersOf(TEACHER)).toHaveLength(1);
  });

  it('queues candidates that come before the remote description and applies them with it', async () => {
    const { network, teacher, student } = setUp();
    const candidate = (n: number) => ({
      candidate: `candidate:${n} 1 udp 1 127.0.0.1 ${5000 + n} typ host`,
      sdpMid: '0',
    });
    const deliver = (to: string, from: string, kind: 'onIceCandidate', n: number) =>
      network.sides
        .get(to)!
        .handlers[kind]({ type: 'ice-candidate', sessionId: SESSION, fromId: from, toId: to, candidate: candidate(n) });

    // Before the student has any connection: kept under its "recv" key until the offer arrives.
    await deliver(STUDENT, TEACHER, 'onIceCandidate', 1);
    // The teacher offers but holds the answer back: the student's candidate waits for it.
    const teacherHandlers = network.sides.get(TEACHER)!.handlers;
    const applyAnswer = teacherHandlers.onAnswer;
    teacherHandlers.onAnswer = async () => undefined;
    await teacher.service.connectToPeer(STUDENT);
    await settle(60);
    const [studentPeer] = network.peersOf(STUDENT);
    expect(studentPeer!.added.map((c) => c.candidate)).toEqual([candidate(1).candidate]);

    await deliver(TEACHER, STUDENT, 'onIceCandidate', 2);
    const [teacherPeer] = network.peersOf(TEACHER);
    expect(teacherPeer!.added).toEqual([]);
    const answer = network.relayed.find((s) => s.kind === 'answer')!;
    await applyAnswer(answer);
    await settle();
    expect(teacherPeer!.added.map((c) => c.candidate)).toEqual([candidate(2).candidate]);

    // Once the remote description is set, candidates apply at once.
    await deliver(TEACHER, STUDENT, 'onIceCandidate', 3);
    expect(teacherPeer!.added).toHaveLength(2);
    expect(student.service.snapshot(TEACHER).recv).toMatchObject({
      connectionState: 'connected',
      iceConnectionState: 'connected',
    });
  });

  it.each([
    ['another namespace', `independent:${ROOM}:${STUDENT}:${TEACHER}`],
    ['another room', `file-transfer:8:${STUDENT}:${TEACHER}`],
    ['no session id', undefined],
  ])('ignores signals of %s', async (_what, sessionId) => {
    const { network, student } = setUp();
    await network.sides
      .get(STUDENT)!
      .handlers.onOffer({ type: 'offer', sessionId, fromId: TEACHER, toId: STUDENT, sdp: 'x' });
    await network.sides
      .get(STUDENT)!
      .handlers.onRequestOffer({ type: 'request-offer', sessionId, fromId: TEACHER, toId: STUDENT });
    expect(network.peersOf(STUDENT)).toEqual([]);
    expect(student.service.snapshot(TEACHER).recv).toBeNull();
  });
});

describe('IndependentDataChannelService sending', () => {
  it('delivers messages sent before the channel opened once it opens, in order', async () => {
    const { network, teacher, student } = setUp();
    network.openOnLink = false;
    expect(await teacher.service.send(STUDENT, 'files', { n: 1 })).toBe(true);
    expect(await teacher.service.send(STUDENT, 'files', { n: 2 })).toBe(true);
    await settle(60);
    expect(teacher.service.snapshot(STUDENT).channels.files!.queued).toBe(2);
    expect(student.received).toEqual([]);
    network.openLinks();
    expect(student.received.map((r) => r.message)).toEqual([{ n: 1 }, { n: 2 }]);
    expect(teacher.service.snapshot(STUDENT).channels.files!.queued).toBe(0);
  });

  it.each([
    ['its connection failed', (peer: FakePeer) => peer.fail()],
    ['its channel closed', (peer: FakePeer) => peer.channels[0]!.close()],
  ])('answers false at once for a partner whose %s, drops its queue and does not reconnect', async (_what, end) => {
    const { network, teacher } = setUp();
    network.openOnLink = false;
    expect(await teacher.service.send(STUDENT, 'files', { n: 1 })).toBe(true);
    await settle(60);
    const [peer] = network.peersOf(TEACHER);
    end(peer!);
    expect(await teacher.service.send(STUDENT, 'files', { n: 2 })).toBe(false);
    expect(teacher.service.snapshot(STUDENT).channels.files!.queued).toBe(0);
    expect(network.peersOf(TEACHER)).toHaveLength(1);
    expect(network.relayed.filter((s) => s.kind === 'offer')).toHaveLength(1);
    // The next transfer's connect builds a new connection.
    await teacher.service.connectToPeer(STUDENT);
    expect(network.peersOf(TEACHER)).toHaveLength(2);
  });

  it('waits for the buffer-low event of the ceiling, and a close or the time limit ends the wait', async () => {
    const { network, timers, teacher, student } = setUp();
    await teacher.service.connectToPeer(STUDENT);
    await settle(60);
    const channel = network.peersOf(TEACHER)[0]!.channels[0]!;
    channel.bufferedAmount = 2_000;
    const drained = teacher.service.send(STUDENT, 'files', { n: 1 }, { maxBufferedAmount: 1_000 });
    await settle();
    timers.advance(10_000); // no poll: time alone sends nothing before the limit
    channel.drainTo(1_500);
    await settle();
    expect(student.received).toEqual([]);
    expect(channel.bufferedAmountLowThreshold).toBe(1_000);
    channel.drainTo(1_000);
    expect(await drained).toBe(true);
    expect(student.received).toHaveLength(1);
    expect(channel.listenerCount()).toBe(0);

    channel.bufferedAmount = 2_000;
    const late = teacher.service.send(
      STUDENT,
      'files',
      { n: 2 },
      { maxBufferedAmount: 1_000, waitForOpenTimeoutMs: 500 },
    );
    await settle();
    timers.advance(500);
    expect(await late).toBe(true); // sent after the limit, as before

    const closing = teacher.service.send(STUDENT, 'files', { n: 3 }, { maxBufferedAmount: 1_000 });
    await settle();
    channel.close();
    expect(await closing).toBe(false);
    expect(channel.listenerCount()).toBe(0);
  });

  it('refuses an unknown channel', async () => {
    const { teacher } = setUp();
    await expect(teacher.service.send(STUDENT, 'nope', {})).rejects.toThrow('Unknown independent channel: nope');
  });

  it('logs and drops a message that is not JSON', async () => {
    const { network, teacher, student } = setUp();
    await teacher.service.connectToPeer(STUDENT);
    await settle(60);
    network.peersOf(TEACHER)[0]!.channels[0]!.send('{not json');
    expect(student.received).toEqual([]);
    expect(log.warn).toHaveBeenCalledWith(expect.stringContaining('dropped'), expect.any(String));
  });
});

describe('IndependentDataChannelService waiting and tear-down', () => {
  it('waits for a channel to open, polling, up to its limit', async () => {
    const { network, timers, teacher } = setUp();
    network.openOnLink = false;
    await teacher.service.connectToPeer(STUDENT);
    await settle(60);
    const late = teacher.service.waitForChannelOpen(STUDENT, 'files', 1_000);
    timers.advance(1_000);
    expect(await late).toBe(false);
    const opens = teacher.service.waitForChannelOpen(STUDENT, 'files', 1_000);
    network.openLinks();
    timers.advance(100);
    expect(await opens).toBe(true);
  });

  it('closes every connection and leaves nothing behind', async () => {
    const { network, teacher } = setUp();
    network.openOnLink = false;
    await teacher.service.send(STUDENT, 'files', { n: 1 });
    await settle(60);
    const [peer] = network.peersOf(TEACHER);
    teacher.service.disconnectPeer(STUDENT);
    expect(peer!.connectionState).toBe('closed');
    expect(teacher.service.snapshot(STUDENT)).toEqual({
      send: null,
      recv: null,
      channels: { files: { send: null, recv: null, queued: 0 } },
    });
    teacher.service.close();
    expect(network.sides.has(TEACHER)).toBe(false);
    expect(teacher.service.isInitialized()).toBe(false);
    expect(peerKey('send', STUDENT)).toBe(`independent-send-${STUDENT}`);
  });
});
