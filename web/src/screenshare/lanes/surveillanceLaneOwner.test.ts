// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeLane } from '../../testing/fakeLaneRuntime';
import { failure, handler, installFakeOrvel, reply, type FakeOrvel } from '../../testing/fakeOrvel';
import { LaneRuntime } from './laneRuntime';
import {
  SurveillanceLaneOwner,
  type LaneDescription,
  type LaneIceCandidate,
  type SurveillanceSignalSink,
} from './surveillanceLaneOwner';

const APPLY = 'screenshare_libdatachannel_runtime_apply_remote_description';
const ADD_ICE = 'screenshare_libdatachannel_runtime_add_remote_ice_candidate';
const DRAIN_SIGNALS = 'screenshare_libdatachannel_runtime_drain_local_signals';
const CLOSE = 'screenshare_libdatachannel_runtime_close_lane';

let fake: FakeOrvel;
beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeOrvel();
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

interface Recorded {
  descriptions: { peerId: string; generation: number; description: LaneDescription }[];
  candidates: { peerId: string; generation: number; candidate: LaneIceCandidate }[];
}

function recordingOwner(): { owner: SurveillanceLaneOwner; sent: Recorded } {
  const sent: Recorded = { descriptions: [], candidates: [] };
  const sink: SurveillanceSignalSink = {
    sendDescription: (peerId, generation, description) =>
      void sent.descriptions.push({ peerId, generation, description }),
    sendIceCandidate: (peerId, generation, candidate) => void sent.candidates.push({ peerId, generation, candidate }),
  };
  return { owner: new SurveillanceLaneOwner(new LaneRuntime(), sink), sent };
}

// Two owners whose sinks feed each other, as a student's and a teacher's page would through signalling.
function ownerPair() {
  let answerer!: SurveillanceLaneOwner;
  const offerer: SurveillanceLaneOwner = new SurveillanceLaneOwner(new LaneRuntime(), {
    sendDescription: async (_p, generation, description) =>
      void (await answerer.acceptOffer('student-b', generation, description)),
    sendIceCandidate: async (_p, generation, candidate) =>
      void (await answerer.addIceCandidate('student-b', generation, candidate)),
  });
  answerer = new SurveillanceLaneOwner(new LaneRuntime(), {
    sendDescription: async (_p, generation, description) =>
      void (await offerer.applyAnswer('teacher-a', generation, description)),
    sendIceCandidate: async (_p, generation, candidate) =>
      void (await offerer.addIceCandidate('teacher-a', generation, candidate)),
  });
  return { offerer, answerer };
}

const candidate = (n: number) => ({ candidate: `candidate:${n} 1 udp 1 127.0.0.1 ${5000 + n} typ host` });

describe('surveillance lane owner end to end over the fake runtime', () => {
  it('opens both ends, carries payloads both ways, moves to a new generation and reports the far close once', async () => {
    const { offerer, answerer } = ownerPair();
    const opened: string[] = [];
    const closed: string[] = [];
    offerer.setLaneOpenListener((peer, generation) => opened.push(`offerer ${peer} ${generation}`));
    answerer.setLaneOpenListener((peer, generation) => opened.push(`answerer ${peer} ${generation}`));
    offerer.setLaneClosedListener((peer, generation, state) => closed.push(`${peer} ${generation} ${state}`));

    await offerer.ensureOfferer('teacher-a', 3);
    expect(offerer.getSnapshot('teacher-a')).toMatchObject({ generation: 3, state: 'open' });
    expect(answerer.getSnapshot('student-b')).toMatchObject({ generation: 3, state: 'open' });
    expect(fakeLane(fake, 'student-b', 3)?.remoteCandidates).toHaveLength(1);
    await answerer.drainReceivedPayloadsBatch();
    expect(opened).toEqual(['offerer teacher-a 3', 'answerer student-b 3']);

    expect(await offerer.sendBinary('teacher-a', new Uint8Array([1, 2, 3]))).toBe(true);
    expect(await answerer.sendBinary('student-b', new Uint8Array([4, 5]))).toBe(true);
    const [atAnswerer] = await answerer.drainReceivedPayloadsBatch();
    const [atOfferer] = await offerer.drainReceivedPayloadsBatch();
    expect(atAnswerer.payloads.map((p) => [...p.payload])).toEqual([[1, 2, 3]]);
    expect(atOfferer.payloads.map((p) => [...p.payload])).toEqual([[4, 5]]);

    await offerer.ensureOfferer('teacher-a', 4);
    expect(fakeLane(fake, 'teacher-a', 3)).toBeNull();
    expect(fakeLane(fake, 'student-b', 3)).toBeNull();
    expect(offerer.listOffererPeers()).toEqual([{ peerId: 'teacher-a', generation: 4 }]);
    expect((await offerer.drainReceivedPayloadsBatch()).map((r) => r.generation)).toEqual([4]);
    expect(closed).toEqual([]);

    expect(await answerer.closeLane('student-b', 'left')).toBe(true);
    await offerer.drainReceivedPayloadsBatch();
    await offerer.drainReceivedPayloads('teacher-a');
    expect(offerer.getSnapshot('teacher-a')).toMatchObject({ generation: 4, state: 'closed' });
    expect(closed).toEqual(['teacher-a 4 closed']);
  });
});

describe('applying an answer', () => {
  async function offererOf3() {
    const { owner } = recordingOwner();
    await owner.ensureOfferer('s1', 3);
    fake.calls.length = 0;
    return owner;
  }
  const answer = { type: 'answer', sdp: 'v=0 answer' };

  it('ignores an answer for another generation than the one offered', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => undefined);
    const owner = await offererOf3();
    expect(await owner.applyAnswer('s1', 2, answer)).toBeNull();
    expect(await owner.applyAnswer('unknown', 3, answer)).toBeNull();
    expect(fake.callsOf(APPLY)).toEqual([]);
    expect(info.mock.calls.filter(([text]) => text.includes('ORVEL_SURVEILLANCE_ANSWER_IGNORED'))).toHaveLength(2);
    expect(info.mock.calls[0][1]).toMatchObject({ reason: 'not-current-offerer-generation' });
  });

  it('applies the same answer once, also when both arrive together', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    const owner = await offererOf3();
    const [first, second] = await Promise.all([owner.applyAnswer('s1', 3, answer), owner.applyAnswer('s1', 3, answer)]);
    expect(first).not.toBeNull();
    expect(second).toBeNull();
    expect(await owner.applyAnswer('s1', 3, answer)).toBeNull();
    expect(fake.callsOf(APPLY)).toHaveLength(1);
  });

  it.each([
    ['a runtime failure', failure('set_remote_description: boom'), 'set_remote_description: boom'],
    ['no snapshot', reply(null), null],
  ])('after %s the answer can be applied again', async (_case, outcome, error) => {
    const owner = await offererOf3();
    fake.scriptOnce(APPLY, outcome);
    const attempt = owner.applyAnswer('s1', 3, answer);
    if (error) await expect(attempt).rejects.toThrow(error);
    else await expect(attempt).resolves.toBeNull();
    expect(await owner.applyAnswer('s1', 3, answer)).not.toBeNull();
    expect(fake.callsOf(APPLY)).toHaveLength(2);
  });

  it('refuses a description that is not an answer', async () => {
    const owner = await offererOf3();
    await expect(owner.applyAnswer('s1', 3, { type: 'offer', sdp: 'x' })).rejects.toThrow(
      'Expected answer for surveillance-thumbnail runtime: offer',
    );
  });
});

describe('remote candidates before the lane', () => {
  it('keeps the last 32 and applies those of the ensured generation, discarding the others', async () => {
    const { owner } = recordingOwner();
    for (let n = 0; n < 31; n += 1) expect(await owner.addIceCandidate('s1', 3, candidate(n))).toBeNull();
    await owner.addIceCandidate('s1', 2, candidate(100));
    await owner.addIceCandidate('s1', 2, candidate(101));
    expect(fake.callsOf(ADD_ICE)).toEqual([]);

    await owner.ensureOfferer('s1', 3);
    const applied = fake.callsOf(ADD_ICE) as { candidate: string; generation: number }[];
    expect(applied.map((c) => c.candidate)).toEqual(Array.from({ length: 30 }, (_, i) => candidate(i + 1).candidate));
    expect(applied.every((c) => c.generation === 3)).toBe(true);

    // Once the lane of that generation is known, candidates go straight to the runtime; the buffer is gone.
    await owner.addIceCandidate('s1', 3, candidate(200));
    expect(fake.callsOf(ADD_ICE)).toHaveLength(31);
    await owner.ensureOfferer('s1', 3);
    expect(fake.callsOf(ADD_ICE)).toHaveLength(31);
  });

  it('applies buffered candidates after an accepted offer', async () => {
    const { owner } = recordingOwner();
    await owner.addIceCandidate('t1', 5, candidate(1));
    await owner.acceptOffer('t1', 5, { type: 'offer', sdp: 'v=0 remote offer' });
    expect(fake.callsOf(ADD_ICE)).toMatchObject([{ peerId: 't1', generation: 5, candidate: candidate(1).candidate }]);
  });
});

describe('local signal delivery', () => {
  it('discards signals drained after the delivery was cancelled', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { owner, sent } = recordingOwner();
    let release!: (signals: unknown[]) => void;
    fake.scriptOnce(
      DRAIN_SIGNALS,
      handler(() => new Promise((resolve) => (release = resolve))),
    );
    const ensuring = owner.ensureOfferer('s1', 3);
    await vi.waitFor(() => expect(fake.callsOf(DRAIN_SIGNALS)).toHaveLength(1));
    await owner.closeLane('s1', 'left');
    release([
      {
        signalType: 'description',
        peerId: 's1',
        lane: 'surveillance-thumbnail',
        generation: 3,
        type: 'offer',
        sdp: 'x',
      },
    ]);
    await ensuring;
    expect(sent.descriptions).toEqual([]);
    expect(
      warn.mock.calls.some(([text]) => text.includes('ORVEL_SURVEILLANCE_LOCAL_SIGNALS_DISCARDED_INACTIVE_DELIVERY')),
    ).toBe(true);
  });

  it('delivers in order and drains again after 20, 60, 120, 250, 500, 1000, 1500 and 2500 ms, until closed', async () => {
    const { owner, sent } = recordingOwner();
    const start = Date.now();
    const at: number[] = [];
    fake.script(
      DRAIN_SIGNALS,
      handler(() => {
        at.push(Date.now() - start);
        return [];
      }),
    );
    await owner.ensureOfferer('s1', 3);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(at).toEqual([0, 20, 60, 120, 250, 500, 1000, 1500, 2500]);

    at.length = 0;
    await owner.applyAnswer('s1', 3, { type: 'answer', sdp: 'a' });
    await vi.advanceTimersByTimeAsync(100);
    await owner.closeLane('s1', 'done');
    await vi.advanceTimersByTimeAsync(3_000);
    expect(at.map((ms) => ms - at[0])).toEqual([0, 20, 60]);
    expect(sent.descriptions).toEqual([]);
  });

  it('sends the description and the candidates through the sink in the order drained', async () => {
    const { owner, sent } = recordingOwner();
    await owner.ensureOfferer('s1', 3);
    expect(sent.descriptions).toMatchObject([{ peerId: 's1', generation: 3, description: { type: 'offer' } }]);
    expect(sent.candidates).toHaveLength(1);
    expect(sent.candidates[0].candidate).toMatchObject({ sdpMid: '0', sdpMLineIndex: 0, usernameFragment: null });
  });
});

describe('closing a lane', () => {
  it.each([
    ['a stale duplicate 10 s into a negotiation', ':stale-duplicate-context', 10_000, false],
    ['a stale duplicate 46 s into a negotiation', ':stale-duplicate-context', 46_000, true],
    ['another reason 10 s into a negotiation', ':participant-left', 10_000, true],
  ])('%s closes: %s', async (_case, suffix, afterMs, closes) => {
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    const { owner } = recordingOwner();
    await owner.ensureOfferer('s1', 3);
    await vi.advanceTimersByTimeAsync(afterMs);
    expect(owner.getSnapshot('s1')?.state).toBe('negotiating');
    expect(await owner.closeLane('s1', `ctx-9${suffix}`)).toBe(closes);
    expect(fakeLane(fake, 's1', 3) === null).toBe(closes);
    expect(owner.listOffererPeers().length).toBe(closes ? 0 : 1);
  });

  it('closes an open lane for a stale duplicate at once', async () => {
    const { offerer } = ownerPair();
    await offerer.ensureOfferer('teacher-a', 3);
    expect(await offerer.closeLane('teacher-a', 'x:stale-duplicate-context')).toBe(true);
    expect(fake.callsOf(CLOSE)).toContainEqual({
      peerId: 'teacher-a',
      lane: 'surveillance-thumbnail',
      generation: 3,
      reason: 'x:stale-duplicate-context',
    });
  });

  it('closes every offerer and answerer lane and only logs failures', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { owner } = recordingOwner();
    await owner.ensureOfferer('s1', 3);
    await owner.acceptOffer('t1', 2, { type: 'offer', sdp: 'v=0 offer' });
    fake.scriptOnce(CLOSE, failure('close failed'));
    await owner.closeAllLanes('room-exit');
    expect(fake.callsOf(CLOSE)).toHaveLength(2);
    expect(owner.listOffererPeers()).toEqual([]);
    expect(warn).toHaveBeenCalledTimes(1);
  });
});

it('every owner operation refuses another lane by its text', async () => {
  const { owner } = recordingOwner();
  const text = 'Orvel surveillance libdatachannel owner only handles surveillance-thumbnail: status';
  const calls: (() => unknown)[] = [
    () => owner.ensureOfferer('s1', 1, {}, 'status'),
    () => owner.acceptOffer('s1', 1, { type: 'offer', sdp: '' }, 'status'),
    () => owner.applyAnswer('s1', 1, { type: 'answer', sdp: '' }, 'status'),
    () => owner.addIceCandidate('s1', 1, candidate(1), 'status'),
    () => owner.sendBinary('s1', new Uint8Array(), 'status'),
    () => owner.drainReceivedPayloads('s1', 'status'),
    () => owner.drainReceivedPayloadsBatch(undefined, 'status'),
    () => owner.getSnapshot('s1', 'status'),
    () => owner.listOffererPeers('status'),
    () => owner.closeLane('s1', 'r', 'status'),
  ];
  for (const call of calls) await expect(Promise.resolve().then(call)).rejects.toThrow(text);
  expect(fake.calls).toEqual([]);
});
