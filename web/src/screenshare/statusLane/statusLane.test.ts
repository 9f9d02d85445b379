import { describe, expect, it, vi } from 'vitest';
import type { SignalingRecord } from '../signaling';
import {
  NEGOTIATION_WINDOW_MS,
  STATUS_CHANNEL_LABEL,
  StatusLane,
  statusLaneSessionId,
  type StatusSignaling,
} from './statusLane';

class FakeChannel {
  readyState: RTCDataChannelState = 'connecting';
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  constructor(
    readonly label: string,
    readonly init?: RTCDataChannelInit,
  ) {}
  send(text: string) {
    this.sent.push(text);
  }
  open() {
    this.readyState = 'open';
    this.onopen?.();
  }
  close() {
    this.readyState = 'closed';
  }
}

class FakePeer {
  signalingState: RTCSignalingState = 'stable';
  connectionState: RTCPeerConnectionState = 'new';
  localDescription: RTCSessionDescriptionInit | null = null;
  remoteDescription: RTCSessionDescriptionInit | null = null;
  channels: FakeChannel[] = [];
  added: RTCIceCandidateInit[] = [];
  offerOptions: unknown = null;
  closed = false;
  failOffer = failOffers;
  onicecandidate: ((event: unknown) => void) | null = null;
  ondatachannel: ((event: { channel: FakeChannel }) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  createDataChannel(label: string, init?: RTCDataChannelInit) {
    const channel = new FakeChannel(label, init);
    this.channels.push(channel);
    return channel;
  }
  createOffer(options: unknown) {
    this.offerOptions = options;
    if (this.failOffer) return Promise.reject(new Error('no offer'));
    return Promise.resolve({ type: 'offer', sdp: 'offer-sdp' });
  }
  createAnswer() {
    return Promise.resolve({ type: 'answer', sdp: 'answer-sdp' });
  }
  setLocalDescription(description: RTCSessionDescriptionInit) {
    this.localDescription = description;
    this.signalingState = description.type === 'offer' ? 'have-local-offer' : 'stable';
    return Promise.resolve();
  }
  setRemoteDescription(description: RTCSessionDescriptionInit) {
    this.remoteDescription = description;
    this.signalingState = description.type === 'offer' ? 'have-remote-offer' : 'stable';
    return Promise.resolve();
  }
  addIceCandidate(candidate: RTCIceCandidateInit) {
    // Candidates only make sense once the other side's description is in.
    if (!this.remoteDescription) return Promise.reject(new Error('no remote description'));
    this.added.push(candidate);
    return Promise.resolve();
  }
  close() {
    this.closed = true;
  }
  /** The remote side opened the status channel. */
  remoteChannel(label = STATUS_CHANNEL_LABEL) {
    const channel = new FakeChannel(label);
    this.ondatachannel?.({ channel });
    return channel;
  }
}

let failOffers = false;
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function setup(role: { clientId: string; isHost: boolean; hostId: string }) {
  let time = 1_000;
  const peers: FakePeer[] = [];
  const sent: { kind: string; sessionId: string; toId: string }[] = [];
  const results = { request: true as boolean | Error, offer: true };
  let callbacks: Record<string, (record: SignalingRecord) => unknown> = {};
  const signaling: StatusSignaling = {
    sendStatusOfferAsync: async (sessionId, toId) => (sent.push({ kind: 'offer', sessionId, toId }), results.offer),
    sendStatusAnswerAsync: async (sessionId, toId) => (sent.push({ kind: 'answer', sessionId, toId }), true),
    sendStatusIceCandidate: (sessionId, toId) => (sent.push({ kind: 'candidate', sessionId, toId }), true),
    sendStatusRequestOfferAsync: async (sessionId, toId) => {
      sent.push({ kind: 'request', sessionId, toId });
      if (results.request instanceof Error) throw results.request;
      return results.request;
    },
    setRoomId: () => {},
    disconnect: vi.fn(),
  };
  const log = { log: vi.fn(), warn: vi.fn() };
  const reports: [string, unknown][] = [];
  const syncs: unknown[] = [];
  const lane = new StatusLane({
    timers: { now: () => time },
    serverUrl: () => 'https://service.test',
    createPeerConnection: () => {
      const peer = new FakePeer();
      peers.push(peer);
      return peer as unknown as RTCPeerConnection;
    },
    createSignaling: (_url, _id, given) => {
      callbacks = given as typeof callbacks;
      return signaling;
    },
    log,
  });
  lane.follow(
    { roomId: 7, ...role },
    {
      onReport: (peer, payload) => reports.push([peer, payload]),
      onSyncRequest: (_peer, payload) => syncs.push(payload),
    },
  );
  const record = (type: string, fromId: string, extra: Partial<SignalingRecord> = {}) =>
    callbacks[
      {
        'status-offer': 'onStatusOffer',
        'status-answer': 'onStatusAnswer',
        'status-ice-candidate': 'onStatusIceCandidate',
        'status-request-offer': 'onStatusRequestOffer',
      }[type]!
    ]!({
      type,
      fromId,
      toId: role.clientId,
      sessionId: statusLaneSessionId(7, fromId, role.clientId),
      negotiationMetadata: null,
      expectedOfferShape: 'dc-only',
      ...extra,
    });
  return {
    lane,
    peers,
    sent,
    results,
    log,
    reports,
    syncs,
    signaling,
    record,
    advance: (ms: number) => (time += ms),
    kinds: () => sent.map((s) => s.kind),
  };
}

const HOST = { clientId: 'teacher', isHost: true, hostId: 'teacher' };
const STUDENT = { clientId: 'student', isHost: false, hostId: 'teacher' };
const candidate = (n: number) => ({
  candidate: `candidate:${n} 1 udp 1 127.0.0.1 ${5000 + n} typ host`,
  sdpMid: '0',
  sdpMLineIndex: 0,
});

describe('status lane negotiation', () => {
  it('names the session by room and both ids in order', () => {
    expect(statusLaneSessionId(7, 'teacher', 'student')).toBe('status-lane:7:student:teacher');
    expect(statusLaneSessionId(7, 'student', 'teacher')).toBe('status-lane:7:student:teacher');
  });

  it('the host offers one ordered status channel without media, and waits while that offer is out', async () => {
    const t = setup(HOST);
    t.lane.requestNegotiation('student');
    await flush();
    expect(t.peers).toHaveLength(1);
    const [peer] = t.peers;
    expect(peer!.channels.map((c) => [c.label, c.init?.ordered])).toEqual([[STATUS_CHANNEL_LABEL, true]]);
    expect(peer!.offerOptions).toEqual({ offerToReceiveAudio: false, offerToReceiveVideo: false });
    expect(t.sent).toEqual([{ kind: 'offer', sessionId: 'status-lane:7:student:teacher', toId: 'student' }]);
    t.advance(NEGOTIATION_WINDOW_MS * 3);
    t.lane.requestNegotiation('student');
    await flush();
    expect(t.kinds()).toEqual(['offer']);
  });

  it('a participant asks the host for an offer, again only after 10 s, at once after a refused send', async () => {
    const t = setup(STUDENT);
    const steps: [string, () => void, string[]][] = [
      ['first request', () => {}, ['request']],
      ['within 10 s', () => t.advance(NEGOTIATION_WINDOW_MS - 1), ['request']],
      ['after 10 s', () => t.advance(1), ['request', 'request']],
    ];
    for (const [, step, expected] of steps) {
      step();
      t.lane.requestNegotiation('teacher');
      await flush();
      expect(t.kinds()).toEqual(expected);
    }
    t.results.request = false;
    t.advance(NEGOTIATION_WINDOW_MS);
    t.lane.requestNegotiation('teacher');
    await flush();
    t.lane.requestNegotiation('teacher');
    await flush();
    expect(t.kinds()).toEqual(['request', 'request', 'request', 'request']);
  });

  it.each([
    ['host', HOST, 'student', 'status-lane host negotiation failed for student'],
    ['participant', STUDENT, 'teacher', 'status-lane participant negotiation request failed for teacher'],
  ])('a failed %s negotiation is only logged, with its text', async (_who, role, peer, text) => {
    const t = setup(role);
    if (role.isHost) {
      t.lane.requestNegotiation(peer);
      await flush();
      // Dead connection, then a fresh try whose offer cannot be made.
      t.peers[0]!.connectionState = 'failed';
      t.peers[0]!.onconnectionstatechange?.();
      failOffers = true;
      t.lane.requestNegotiation(peer);
      failOffers = false;
    } else {
      t.results.request = new Error('socket gone');
      t.lane.requestNegotiation(peer);
    }
    await flush();
    expect(t.log.warn).toHaveBeenCalledWith(text, expect.any(Error));
  });

  it('a host ignores a request within 10 s of an applied answer, and later starts over with a new connection', async () => {
    const t = setup(HOST);
    t.lane.requestNegotiation('student');
    await flush();
    await t.record('status-answer', 'student', { sdp: 'answer-sdp' });
    expect(t.peers[0]!.remoteDescription).toEqual({ type: 'answer', sdp: 'answer-sdp' });
    t.advance(NEGOTIATION_WINDOW_MS - 1);
    t.record('status-request-offer', 'student');
    await flush();
    expect(t.kinds()).toEqual(['offer']);
    t.advance(1);
    t.record('status-request-offer', 'student');
    await flush();
    expect(t.kinds()).toEqual(['offer', 'offer']);
    expect(t.peers[0]!.closed).toBe(true);
    expect(t.peers).toHaveLength(2);
  });

  it('a participant answers only its host, after adding candidates that came before the offer or the description', async () => {
    const t = setup(STUDENT);
    await t.record('status-offer', 'intruder', { sdp: 'x', sessionId: statusLaneSessionId(7, 'intruder', 'student') });
    await t.record('status-request-offer', 'teacher');
    expect(t.peers).toHaveLength(0);
    await t.record('status-ice-candidate', 'teacher', { candidate: candidate(1) });
    const offer = t.record('status-offer', 'teacher', { sdp: 'offer-sdp' });
    await t.record('status-ice-candidate', 'teacher', { candidate: candidate(2) });
    await offer;
    await flush();
    const [peer] = t.peers;
    expect(peer!.added.map((c) => c.candidate).sort()).toEqual([candidate(1).candidate, candidate(2).candidate]);
    expect(t.kinds()).toEqual(['answer']);
    await t.record('status-ice-candidate', 'teacher', { candidate: candidate(3) });
    expect(peer!.added).toHaveLength(3);
    expect(t.log.warn).not.toHaveBeenCalled();
  });

  it('queues reports until the channel opens, then delivers them in order to the host, keyed by the lane peer', async () => {
    const student = setup(STUDENT);
    student.lane.sendStatusToHost('teacher', { clientId: 'someone-else', batteryLevel: 10 });
    student.lane.sendStatusToHost('teacher', { clientId: 'someone-else', batteryLevel: 11 });
    await flush();
    expect(student.kinds()).toEqual(['request']);
    await student.record('status-offer', 'teacher', { sdp: 'offer-sdp' });
    const channel = student.peers[0]!.remoteChannel();
    expect(channel.sent).toEqual([]);
    channel.open();
    expect(channel.sent.map((text) => JSON.parse(text) as unknown)).toEqual([
      { type: 'student-status-report', payload: { clientId: 'someone-else', batteryLevel: 10 } },
      { type: 'student-status-report', payload: { clientId: 'someone-else', batteryLevel: 11 } },
    ]);
    student.lane.resendLastStatus();
    expect(channel.sent).toHaveLength(3);

    const host = setup(HOST);
    host.lane.sendSyncRequest('student', { roomId: 7, targetClientIds: ['student'], requestedAt: 5 });
    await flush();
    const hostChannel = host.peers[0]!.channels[0]!;
    hostChannel.open();
    expect(JSON.parse(hostChannel.sent[0]!)).toEqual({
      type: 'student-status-sync-request',
      payload: { roomId: 7, targetClientIds: ['student'], requestedAt: 5 },
    });
    hostChannel.onmessage?.({ data: channel.sent[0] });
    hostChannel.onmessage?.({ data: 'not json' });
    expect(host.reports).toEqual([['student', { clientId: 'someone-else', batteryLevel: 10 }]]);
    expect(host.lane.state()).toEqual({ student: { channel: 'open', reports: 1 } });
    channel.onmessage?.({ data: hostChannel.sent[0] });
    expect(student.syncs).toEqual([{ roomId: 7, targetClientIds: ['student'], requestedAt: 5 }]);
  });

  it("lends its connection once the status channel is open, and hands the partner's other channels on", async () => {
    const student = setup(STUDENT);
    const taken: [string, string][] = [];
    const off = student.lane.onOtherChannel((peerId, channel) => taken.push([peerId, channel.label]));
    await student.record('status-offer', 'teacher', { sdp: 'offer-sdp' });
    const [peer] = student.peers;
    expect(student.lane.connectionTo('teacher')).toBeNull();
    const status = peer!.remoteChannel();
    peer!.remoteChannel('whiteboard-control');
    expect(taken).toEqual([['teacher', 'whiteboard-control']]);
    status.open();
    expect(student.lane.connectionTo('teacher')).toBe(peer);
    expect(student.lane.connectionTo('someone-else')).toBeNull();
    off();
    peer!.remoteChannel('whiteboard-control');
    expect(taken).toHaveLength(1);
    expect(student.lane.state()).toEqual({ teacher: { channel: 'open', reports: 0 } });
  });

  it('a new host is sent the last report at once, over a lane of its own', async () => {
    const t = setup(STUDENT);
    t.lane.sendStatusToHost('teacher', { clientId: 'student', batteryLevel: 40 });
    await flush();
    t.sent.length = 0;
    const handlers = { onReport: () => {}, onSyncRequest: () => {} };
    t.lane.follow({ roomId: 7, clientId: 'student', isHost: false, hostId: 'teacher2' }, handlers);
    await flush();
    expect(t.sent.map(({ kind, toId }) => [kind, toId])).toEqual([['request', 'teacher2']]);
    await t.record('status-offer', 'teacher2', { sdp: 'offer-sdp' });
    const channel = t.peers.at(-1)!.remoteChannel();
    channel.open();
    expect(channel.sent.map((text) => JSON.parse(text) as unknown)).toEqual([
      { type: 'student-status-report', payload: { clientId: 'student', batteryLevel: 40 } },
    ]);
  });

  it('a change of host closes the lane to the previous host; leaving the room closes everything', async () => {
    const t = setup(STUDENT);
    await t.record('status-offer', 'teacher', { sdp: 'offer-sdp' });
    const handlers = { onReport: () => {}, onSyncRequest: () => {} };
    t.lane.follow({ roomId: 7, clientId: 'student', isHost: false, hostId: 'teacher2' }, handlers);
    expect(t.peers[0]!.closed).toBe(true);
    expect(t.lane.state()).toEqual({});
    // Records from the old host are no longer taken.
    await t.record('status-offer', 'teacher', { sdp: 'offer-sdp' });
    expect(t.peers).toHaveLength(1);
    await t.record('status-offer', 'teacher2', { sdp: 'offer-sdp' });
    expect(t.peers).toHaveLength(2);
    t.lane.follow({ roomId: null, clientId: 'student', isHost: false, hostId: null }, handlers);
    expect(t.peers[1]!.closed).toBe(true);
    expect(t.signaling.disconnect).toHaveBeenCalled();
  });
});
