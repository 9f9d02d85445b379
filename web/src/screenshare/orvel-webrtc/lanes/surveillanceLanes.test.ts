// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import { installFakeOrvel, type FakeOrvel } from '../../../testing/fakeOrvel';
import type { LaneStateSnapshot } from '../../lanes/laneRuntime';
import type { LaneAddress } from '../../native-broadcast/commands';
import type { LaneClosedListener, LaneOpenListener, SurveillanceSignalSink } from '../../lanes/surveillanceLaneOwner';
import { readSurveillancePacket, writeSurveillancePacket } from '../../lanes/surveillancePacket';
import { PathTables } from '../pathTables';
import { isSurveillanceLaneSignal } from './envelope';
import {
  SurveillanceLanes,
  type LaneBaseline,
  type LaneOwnerPort,
  type LaneSignaling,
  type SurveillanceLanesHost,
} from './surveillanceLanes';

const TEACHER = 'teacher-t';
const STUDENT = 'student-s';
const APPLY = 'screenshare_libdatachannel_runtime_apply_remote_description';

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

// Lets the fake bridge's microtasks and the lanes' awaited work run.
const settle = async () => {
  for (let i = 0; i < 4; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};

// Moves fake time in small steps so that awaited work runs between the timers.
async function advance(ms: number, step = 20): Promise<void> {
  for (let spent = 0; spent < ms; spent += step) {
    timers.advance(Math.min(step, ms - spent));
    await settle();
  }
}

const silentLog = () => ({ info: vi.fn(), warn: vi.fn(), error: vi.fn() });

interface Side {
  lanes: SurveillanceLanes;
  host: SurveillanceLanesHost;
  log: ReturnType<typeof silentLog>;
  contracts: Map<string, Record<string, unknown>>;
  receipts: string[];
  thumbnails: number[];
  sentMetadata: Record<string, unknown>[];
}

function side(teacher: boolean, overrides: Partial<SurveillanceLanesHost> = {}): Side {
  const log = silentLog();
  const contracts = new Map<string, Record<string, unknown>>();
  const receipts: string[] = [];
  const thumbnails: number[] = [];
  const host: SurveillanceLanesHost = {
    timers,
    log,
    clientId: () => (teacher ? TEACHER : STUDENT),
    roomId: () => 42,
    isTeacher: () => teacher,
    signaling: () => null,
    tables: new PathTables(),
    stateContracts: { set: (key, value) => void contracts.set(key, value) },
    baseline: () => null,
    explicitCleanupScope: () => null,
    noteReceipt: (_id, receipt) => void receipts.push(receipt),
    onThumbnail: (_id, _generation, packet) => void thumbnails.push(packet.length),
    ...overrides,
  };
  return { lanes: new SurveillanceLanes(host), host, log, contracts, receipts, thumbnails, sentMetadata: [] };
}

// A student and its teacher whose signalling clients feed each other's lanes, as the service routes lane records.
function classroom(baseline: () => LaneBaseline | null = () => ({ shape: 'dc-only', epoch: 3 })) {
  const student = side(false, { baseline });
  const teacher = side(true, { activeStreams: () => [STUDENT] });
  const wire = (from: Side, to: Side, fromId: string): LaneSignaling => ({
    sendOfferAsync: async (_s, _to, d, m) => {
      from.sentMetadata.push(m ?? {});
      expect(isSurveillanceLaneSignal(m ?? null)).toBe(true);
      await to.lanes.routeSignal('offer', fromId, { sdp: d.sdp, metadata: m ?? {} });
      return true;
    },
    sendAnswerAsync: async (_s, _to, d, m) => {
      from.sentMetadata.push(m ?? {});
      await to.lanes.routeSignal('answer', fromId, { sdp: d.sdp, metadata: m ?? {} });
      return true;
    },
    sendIceCandidate: (_s, _to, candidate, m) =>
      void to.lanes.routeSignal('candidate', fromId, { candidate: { ...candidate }, metadata: m ?? {} }),
  });
  student.host.signaling = () => wire(student, teacher, STUDENT);
  teacher.host.signaling = () => wire(teacher, student, TEACHER);
  return { student, teacher };
}

async function openClassroom(baseline?: () => LaneBaseline | null) {
  const room = classroom(baseline);
  await room.student.lanes.startOrvelSurveillanceLibdatachannelProductLane({
    teacherId: TEACHER,
    arm: 'startup',
    source: 'test',
    generation: 3,
  });
  await advance(200);
  return room;
}

const packet = (seq: number, size = 2_000) => {
  const head = writeSurveillancePacket({ seq }, new Uint8Array(0)).length;
  return writeSurveillancePacket({ seq }, new Uint8Array(size - head).fill(seq & 0xff));
};
const seqOf = (bytes: Uint8Array) => readSurveillancePacket(bytes)?.metadata.seq;

function recordSends(lanes: SurveillanceLanes) {
  const sent: { at: number; bytes: Uint8Array }[] = [];
  const original = lanes.owner.sendBinary.bind(lanes.owner);
  vi.spyOn(lanes.owner, 'sendBinary').mockImplementation((peerId, bytes) => {
    sent.push({ at: timers.now(), bytes });
    return original(peerId, bytes);
  });
  const controls = () =>
    sent.flatMap(({ bytes }) => {
      try {
        return [JSON.parse(new TextDecoder().decode(bytes)) as Record<string, unknown>];
      } catch {
        return [];
      }
    });
  return { sent, controls, packets: () => sent.filter(({ bytes }) => bytes.length > 1_024) };
}

describe('starting and negotiating a lane', () => {
  it('opens both ends at the generation with the lane envelope, the receipts and the path contract', async () => {
    const { student, teacher } = await openClassroom();
    expect(student.lanes.snapshot(TEACHER)).toMatchObject({ generation: 3, state: 'open' });
    expect(teacher.lanes.snapshot(STUDENT)).toMatchObject({ generation: 3, state: 'open' });
    expect(student.sentMetadata[0]).toMatchObject({
      plane: 'datachannel',
      lane: 'surveillance-thumbnail',
      engine: 'libdatachannel',
      dcProtocolVersion: 2,
      supportedDcEngines: ['libdatachannel'],
      supportedLanes: ['surveillance-thumbnail'],
      laneSessionId: `42:surveillance-thumbnail:${STUDENT}->${TEACHER}:3`,
    });
    expect(teacher.sentMetadata[0].laneSessionId).toBe(`42:surveillance-thumbnail:${TEACHER}->${STUDENT}:3`);
    expect(student.receipts).toEqual(['offer-created', 'awaiting-answer']);
    expect(student.contracts.get(TEACHER)).toMatchObject({
      transport: 'connected',
      consumer: 'binding',
      generation: 3,
    });
    expect(student.lanes.adapterOf(TEACHER)?.readyState).toBe('open');
    expect(student.host.tables.dataChannels.get(`send-${TEACHER}`)).toBe(student.lanes.adapterOf(TEACHER));
    expect(teacher.lanes.view().drains).toEqual([{ direction: 'recv', peerId: STUDENT, generation: 3 }]);
  });

  it('applies a lane answer that arrives twice for one generation once', async () => {
    const { student, teacher } = await openClassroom();
    const applied = () =>
      (fake.callsOf(APPLY) as Record<string, unknown>[]).filter((args) => args.descriptionType === 'answer').length;
    expect(applied()).toBe(1);
    const metadata = teacher.sentMetadata[0];
    await student.lanes.routeSignal('answer', TEACHER, { sdp: 'v=0 again', metadata });
    await settle();
    expect(applied()).toBe(1);
  });

  it.each([
    ['an offer on a student', false, 'offer'],
    ['an answer on a teacher', true, 'answer'],
  ] as const)('drops %s', async (_name, teacher, kind) => {
    const lonely = side(teacher);
    await lonely.lanes.routeSignal(kind, 'x', { sdp: 'v=0', metadata: {} });
    expect(fake.callsOf(APPLY)).toEqual([]);
  });
});

describe('the lane signal test', () => {
  const envelope = {
    plane: 'datachannel',
    lane: 'surveillance-thumbnail',
    engine: 'libdatachannel',
    dcProtocolVersion: 2,
    supportedDcEngines: ['libdatachannel'],
    supportedLanes: ['surveillance-thumbnail'],
  };
  it.each([
    ['the whole envelope', envelope, true],
    ['another engine that supports the lane engine', { ...envelope, engine: 'x' }, true],
    ['another engine only', { ...envelope, engine: 'x', supportedDcEngines: ['x'] }, false],
    ['another version', { ...envelope, dcProtocolVersion: 1 }, false],
    ['the lane not supported', { ...envelope, supportedLanes: [] }, false],
    ['a media plane', { ...envelope, plane: 'media' }, false],
    ['an old lane id record', { laneId: 'x' }, false],
  ])('%s', (_name, metadata, expected) => expect(isSurveillanceLaneSignal(metadata)).toBe(expected));
});

describe('the lane adapter and pacing', () => {
  it('sends only the newest of two packets within 200 ms, 200 ms after the previous attempt', async () => {
    const { student } = await openClassroom();
    const sends = recordSends(student.lanes);
    const adapter = student.lanes.adapterOf(TEACHER)!;
    const t0 = timers.now();
    expect(adapter.send(packet(1))).toBe(true);
    await settle();
    timers.advance(50);
    adapter.send(packet(2));
    timers.advance(50);
    adapter.send(packet(3));
    await advance(300, 10);
    expect(sends.packets().map(({ at, bytes }) => [at - t0, seqOf(bytes)])).toEqual([
      [0, 1],
      [200, 3],
    ]);
  });

  // A still screen captures its last change once: a packet that waited behind a send in flight, or that the lane
  // refused, must still go out after it without another capture to push it.
  it.each([
    ['the previous send finishes', true],
    ['the lane refuses the send', false],
  ])('sends a waiting newest packet when %s', async (_name, firstSent) => {
    const { student } = await openClassroom();
    const sends = recordSends(student.lanes);
    const original = student.lanes.owner.sendBinary;
    let finishFirst: (sent: boolean) => void = () => undefined;
    vi.mocked(original).mockImplementationOnce((_peer, bytes) => {
      sends.sent.push({ at: timers.now(), bytes });
      return new Promise<boolean>((resolve) => (finishFirst = resolve));
    });
    const adapter = student.lanes.adapterOf(TEACHER)!;
    adapter.send(packet(1));
    await settle();
    adapter.send(packet(2));
    await advance(400, 10);
    expect(sends.packets().map(({ bytes }) => seqOf(bytes))).toEqual([1]);
    finishFirst(firstSent);
    await advance(400, 10);
    expect(sends.packets().map(({ bytes }) => seqOf(bytes))).toEqual([1, 2]);
  });

  it.each([
    ['a quality-control text', JSON.stringify({ type: 'quality-control', mode: 'low' }), false],
    ['1024 bytes', new Uint8Array(1_024), false],
    ['1025 bytes', new Uint8Array(1_025), true],
  ])('takes %s: %s', async (_name, payload, sent) => {
    const { student } = await openClassroom();
    const sends = recordSends(student.lanes);
    expect(student.lanes.adapterOf(TEACHER)!.send(payload)).toBe(sent);
    await settle();
    expect(sends.sent.length).toBe(sent ? 1 : 0);
  });

  it('refuses a payload type a lane cannot carry, and closes the lane on close', async () => {
    const { student } = await openClassroom();
    const adapter = student.lanes.adapterOf(TEACHER)!;
    expect(() => adapter.send(12)).toThrow('Unsupported libdatachannel payload type: number');
    expect(() => adapter.send({})).toThrow('Unsupported libdatachannel payload type: Object');
    const close = vi.spyOn(student.lanes.owner, 'closeLane');
    adapter.close();
    expect(close).toHaveBeenCalledWith(TEACHER, 'adapter-close');
  });

  it.each([
    ['a "video" baseline', () => ({ shape: 'video', epoch: 3 }), undefined],
    ['another generation', () => ({ shape: 'dc-only', epoch: 3 }), 4],
  ])('drops a stale send: %s', async (_name, baseline, generation) => {
    let current: () => LaneBaseline | null = () => ({ shape: 'dc-only', epoch: 3 });
    const { student } = await openClassroom(() => current());
    current = baseline;
    const sends = recordSends(student.lanes);
    expect(student.lanes.adapterOf(TEACHER)!.send(packet(1), generation)).toBe(false);
    await advance(1_200);
    expect(sends.packets()).toEqual([]);
    expect(student.log.info.mock.calls.some(([text]) => String(text).includes('STALE_SEND_DROPPED'))).toBe(true);
    expect(student.lanes.view().drains.filter((entry) => entry.direction === 'send')).toEqual([]);
  });

  it('resends a still screen once per second and the teacher counts each packet', async () => {
    const { student, teacher } = await openClassroom();
    const sends = recordSends(student.lanes);
    student.lanes.adapterOf(TEACHER)!.send(packet(1));
    await advance(4_000, 50);
    const times = sends.packets().map(({ at }) => at);
    const gaps = times.slice(1).map((at, i) => at - times[i]);
    // The resend timer ticks every 500 ms, so the first resend waits for the tick after the second has passed.
    expect(gaps.length).toBe(3);
    expect(gaps[0]).toBeGreaterThanOrEqual(1_000);
    expect(gaps[0]).toBeLessThan(1_500);
    expect(gaps.slice(1)).toEqual([1_000, 1_000]);
    // Each resend is the same picture stamped at the time it went out, so the teacher commits it as a new frame.
    const resends = sends.packets().slice(1);
    expect(resends.map(({ bytes }) => readSurveillancePacket(bytes)?.metadata.ts)).toEqual(times.slice(1));
    for (const { bytes } of resends) {
      expect(readSurveillancePacket(bytes)?.metadata.seq).toBe(1);
      expect(readSurveillancePacket(bytes)?.image).toEqual(readSurveillancePacket(packet(1))?.image);
    }
    expect(teacher.thumbnails).toHaveLength(times.length);
    expect(teacher.lanes.view().arrivals[STUDENT]).toMatchObject({ packets: times.length });
  });
});

describe('the sibling emission hold', () => {
  it('turns packets into keepalives under a hold, brings them back on release, and acknowledges both', async () => {
    const emitHold = vi.fn();
    const { student, teacher } = await openClassroom();
    student.host.setAdapterEmitHold = emitHold;
    const sends = recordSends(student.lanes);
    const producer = () => {
      if (!student.lanes.emissionHeld) student.lanes.adapterOf(TEACHER)!.send(packet(timers.now() % 200));
    };
    teacher.lanes.syncOrvelSurveillanceSiblingThumbnailEmitHold(true, 'student-other', 'focus');
    await advance(2_000, 50);
    producer();
    await advance(3_000, 50);
    expect(emitHold).toHaveBeenCalledWith(true, 'teacher-sibling-hold');
    expect(sends.packets()).toEqual([]);
    const keepalives = sends.controls().filter((message) => message.type === 'thumbnail-dc-keepalive');
    expect(keepalives.length).toBeGreaterThanOrEqual(4);
    expect(keepalives.length).toBeLessThanOrEqual(6);
    expect(teacher.lanes.view().pendingHolds).toEqual([]);

    teacher.lanes.syncOrvelSurveillanceSiblingThumbnailEmitHold(false, null, 'unfocus');
    await advance(500, 50);
    producer();
    await advance(500, 50);
    expect(emitHold).toHaveBeenLastCalledWith(false, 'teacher-sibling-hold');
    expect(sends.packets().length).toBeGreaterThan(0);
    const acks = sends.controls().filter((message) => message.type === 'thumbnail-emit-hold-ack');
    expect(acks.map((ack) => [ack.hold, ack.sequence, ack.applied])).toContainEqual([true, 1, true]);
    expect(acks.map((ack) => [ack.hold, ack.sequence, ack.applied])).toContainEqual([false, 2, true]);
    expect(teacher.lanes.view().pendingHolds).toEqual([]);
  });

  it('sends a hold up to 8 times, 150 ms apart, while it is not acknowledged', async () => {
    const teacher = side(true, { activeStreams: () => [STUDENT, 'student-focus'] });
    const owner = scriptedOwner({ state: 'open', generation: 3 });
    teacher.host.createOwner = () => owner;
    teacher.lanes.syncOrvelSurveillanceSiblingThumbnailEmitHold(true, 'student-focus', 'focus');
    await advance(2_000, 10);
    const holds = owner.sent.filter((message) => message.type === 'thumbnail-emit-hold');
    expect(holds).toHaveLength(8);
    expect(holds.every((message) => message.sequence === 1 && message.generation === 3)).toBe(true);
    expect(owner.sentTo).not.toContain('student-focus');
  });

  it('re-issues a hold acknowledged not applied at an older generation with the lane generation', async () => {
    const teacher = side(true, { activeStreams: () => [STUDENT] });
    const owner = scriptedOwner({ state: 'open', generation: 3 });
    teacher.host.createOwner = () => owner;
    await teacher.lanes.acceptLaneOffer(STUDENT, 'v=0', { generation: 3 });
    teacher.lanes.syncOrvelSurveillanceSiblingThumbnailEmitHold(true, 'student-other', 'focus');
    owner.snapshot = { ...owner.snapshot!, generation: 5 };
    await teacher.lanes.acceptLaneOffer(STUDENT, 'v=0', { generation: 5 });
    owner.deliver(STUDENT, { type: 'thumbnail-emit-hold-ack', hold: true, generation: 3, sequence: 1, applied: false });
    await advance(100, 20);
    expect(teacher.lanes.view().pendingHolds).toEqual([
      { studentId: STUDENT, sequence: 2, hold: true, generation: 5, focusedClientId: 'student-other' },
    ]);
    expect(owner.sent.at(-1)).toMatchObject({ type: 'thumbnail-emit-hold', generation: 5, sequence: 2 });
  });

  it.each([
    ['a newer generation', { generation: 4, sequence: 1 }, true],
    ['the same generation, a higher sequence', { generation: 3, sequence: 6 }, true],
    ['the same generation and sequence', { generation: 3, sequence: 5 }, false],
    ['an older generation', { generation: 2, sequence: 9 }, false],
    ['a sequence of 0', { generation: 1, sequence: 0 }, true],
  ])('a student applies a hold with %s: %s', async (_name, hold, applied) => {
    const student = side(false);
    const owner = scriptedOwner({ state: 'open', generation: 3 });
    student.host.createOwner = () => owner;
    await student.lanes.startOrvelSurveillanceLibdatachannelProductLane({
      teacherId: TEACHER,
      arm: 'startup',
      source: 'test',
      generation: 3,
    });
    owner.deliver(
      TEACHER,
      { type: 'thumbnail-emit-hold', hold: false, generation: 3, sequence: 5 },
      { type: 'thumbnail-emit-hold', hold: true, ...hold },
    );
    await advance(200, 20);
    const ack = owner.sent.filter((message) => message.type === 'thumbnail-emit-hold-ack').at(-1);
    expect(ack).toMatchObject({ hold: true, ...hold, applied });
    expect(student.lanes.emissionHeld).toBe(applied);
  });
});

// A lane owner whose snapshot the test sets; what is sent on it is recorded and the inbox is drained as the lane's
// received payloads. Delivering to the inbox tells the drain, as the native side does.
function scriptedOwner(initial: Partial<LaneStateSnapshot> | null) {
  let sink: SurveillanceSignalSink | null = null;
  const owner = {
    snapshot: initial ? ({ peerId: 'p', lane: 'surveillance-thumbnail', ...initial } as LaneStateSnapshot) : null,
    sent: [] as Record<string, unknown>[],
    sentTo: [] as string[],
    packets: [] as number[],
    inbox: [] as Record<string, unknown>[],
    closed: [] as string[],
    offerers: [] as { peerId: string; generation: number }[],
    bind: (s: SurveillanceSignalSink) => (sink = s),
    notice: null as ((address: LaneAddress) => void) | null,
    listenLaneReady: vi.fn((handler: (address: LaneAddress) => void, onListening: () => void) => {
      owner.notice = handler;
      queueMicrotask(onListening);
      return () => void (owner.notice = null);
    }),
    deliver: (peerId: string, ...messages: Record<string, unknown>[]) => {
      owner.inbox.push(...messages);
      owner.notice?.({ peerId, lane: 'surveillance-thumbnail', generation: owner.snapshot?.generation ?? 0 });
    },
    ensureOfferer: vi.fn(async (peerId: string, generation: number) => {
      owner.offerers = [{ peerId, generation }];
      owner.snapshot = { ...owner.snapshot!, generation };
      await sink?.sendDescription(peerId, generation, { type: 'offer', sdp: 'v=0 offer' });
      return owner.snapshot;
    }),
    acceptOffer: vi.fn(async () => owner.snapshot),
    applyAnswer: vi.fn(async () => owner.snapshot),
    addIceCandidate: vi.fn(async () => owner.snapshot),
    sendBinary: vi.fn(async (peerId: string, bytes: Uint8Array) => {
      owner.sentTo.push(peerId);
      if (bytes.length > 1_024) owner.packets.push(timers.now());
      else owner.sent.push(JSON.parse(new TextDecoder().decode(bytes)) as Record<string, unknown>);
      return true;
    }),
    drainReceivedPayloadsBatch: vi.fn(async (peerIds?: string[]) =>
      (peerIds ?? []).map((peerId) => ({
        peerId,
        generation: owner.snapshot?.generation ?? 0,
        snapshot: owner.snapshot,
        error: null,
        payloads: owner.inbox.splice(0).map((message) => ({
          lane: 'surveillance-thumbnail',
          peerId,
          generation: owner.snapshot?.generation ?? 0,
          payload: new TextEncoder().encode(JSON.stringify(message)),
          receivedAtMs: timers.now(),
        })),
      })),
    ),
    getSnapshot: () => owner.snapshot,
    closeLane: vi.fn(async (_peerId: string, reason: string) => {
      owner.closed.push(reason);
      return true;
    }),
    closeAllLanes: vi.fn(async () => undefined),
    listOffererPeers: () => owner.offerers,
    openListener: null as LaneOpenListener | null,
    setLaneOpenListener: (listener: LaneOpenListener | null) => void (owner.openListener = listener),
    closedListener: null as LaneClosedListener | null,
    setLaneClosedListener: (listener: LaneClosedListener | null) => void (owner.closedListener = listener),
  };
  return owner as typeof owner & LaneOwnerPort;
}

function scriptedStudent(state: string, baseline: LaneBaseline | null = { shape: 'dc-only', epoch: 3 }) {
  const owner = scriptedOwner({ state, generation: 3 });
  const student = side(false, { baseline: () => baseline, signaling: () => nullSignaling });
  student.host.createOwner = (sink) => {
    owner.bind(sink);
    return owner;
  };
  return { student, owner };
}

const nullSignaling: LaneSignaling = {
  sendOfferAsync: async () => true,
  sendAnswerAsync: async () => true,
  sendIceCandidate: () => true,
};

const laneMeta = { generation: 3 };

describe('the connecting-without-frame watchdog', () => {
  it.each([
    ['no packet went out', false, 1],
    ['a packet went out within 5000 ms', true, 0],
  ])('restarts a lane stuck connecting after 2500 ms when %s', async (_name, packetSent, restarts) => {
    const { student, owner } = scriptedStudent('connecting');
    await student.lanes.startOrvelSurveillanceLibdatachannelProductLane({
      teacherId: TEACHER,
      arm: 'startup',
      source: 'test',
      generation: 3,
    });
    await student.lanes.applyLaneAnswer(TEACHER, 'v=0 answer', laneMeta);
    if (packetSent) {
      owner.snapshot = { ...owner.snapshot!, state: 'open' };
      student.lanes.rearmProducer(TEACHER, 3);
      student.lanes.adapterOf(TEACHER)!.send(packet(1));
      await settle();
      owner.snapshot = { ...owner.snapshot!, state: 'connecting' };
    }
    await advance(2_480);
    expect(owner.closed).toEqual([]);
    await advance(40);
    expect(owner.closed.filter((reason) => reason.includes('connecting-no-frame-watchdog'))).toHaveLength(restarts);
  });

  it('does not restart the lane again within 3000 ms', async () => {
    const { student, owner } = scriptedStudent('connecting');
    const restart = (source: string) =>
      student.lanes.restartOrvelSurveillanceLibdatachannelReceiverMissingLane(TEACHER, 3, source);
    await student.lanes.startOrvelSurveillanceLibdatachannelProductLane({
      teacherId: TEACHER,
      arm: 'startup',
      source: 'test',
      generation: 3,
    });
    expect(await restart('answer:connecting-no-frame-watchdog')).toBe(true);
    await advance(2_900);
    expect(await restart('answer:connecting-no-frame-watchdog')).toBe(false);
    await advance(200);
    expect(await restart('answer:connecting-no-frame-watchdog')).toBe(true);
    expect(owner.closed).toHaveLength(2);
    expect(owner.ensureOfferer).toHaveBeenCalledTimes(3);
    expect(owner.ensureOfferer).toHaveBeenLastCalledWith(
      TEACHER,
      3,
      expect.objectContaining({ reason: 'orvel-surveillance-recovery' }),
    );
  });

  it.each([['lanes were retired', (s: SurveillanceLanes) => void s.retireAllLanes('room-exit'), 'terminate_cleanup']])(
    'aborts a restart that became stale: %s',
    async (_name, act, reason) => {
      const { student, owner } = scriptedStudent('closed');
      void student.lanes.owner;
      owner.closeLane.mockImplementationOnce(async () => {
        act(student.lanes);
        return true;
      });
      expect(await student.lanes.restartOrvelSurveillanceLibdatachannelReceiverMissingLane(TEACHER, 3, 'x')).toBe(
        false,
      );
      expect(owner.ensureOfferer).not.toHaveBeenCalled();
      expect(student.log.info.mock.calls.find(([text]) => String(text).includes('RESTART_ABORTED'))?.[1]).toMatchObject(
        {
          reason,
        },
      );
    },
  );
});

describe('rebuilding after the teacher rejoins', () => {
  it('rebuilds at 2 s (forced), checks at 15 s and merges a second notice within 5 s', async () => {
    const { student, owner } = scriptedStudent('open');
    await student.lanes.startOrvelSurveillanceLibdatachannelProductLane({
      teacherId: TEACHER,
      arm: 'startup',
      source: 'test',
      generation: 3,
    });
    const restart = vi.spyOn(student.lanes, 'restartOrvelSurveillanceLibdatachannelReceiverMissingLane');
    expect(student.lanes.scheduleRebuildAfterRejoin('socket-reconnected')).toBe(true);
    await advance(1_000);
    expect(student.lanes.scheduleRebuildAfterRejoin('socket-reconnected')).toBe(false);
    await advance(960);
    expect(restart).not.toHaveBeenCalled();
    await advance(60);
    expect(restart.mock.calls).toEqual([[TEACHER, 3, 'rejoin-rebuild-forced']]);
    owner.snapshot = { ...owner.snapshot!, state: 'open' };
    await advance(13_000, 100);
    expect(restart).toHaveBeenCalledTimes(1);
    owner.snapshot = { ...owner.snapshot!, state: 'connecting' };
    expect(student.lanes.scheduleRebuildAfterRejoin('again')).toBe(true);
    await advance(15_100, 100);
    expect(restart.mock.calls.map((call) => call[2])).toEqual([
      'rejoin-rebuild-forced',
      'rejoin-rebuild-forced',
      'rejoin-rebuild',
    ]);
  });
  it.each([
    ['failed', 'rebuilds it', ['rejoin-rebuild']],
    ['closed', 'rebuilds it', ['rejoin-rebuild']],
    ['open', 'leaves it', []],
  ])('at the check, a lane %s %s; a lane gone meanwhile is started afresh', async (state, _what, rebuilt) => {
    const { student, owner } = scriptedStudent('open');
    await student.lanes.startOrvelSurveillanceLibdatachannelProductLane({
      teacherId: TEACHER,
      arm: 'startup',
      source: 'test',
      generation: 3,
    });
    const restart = vi
      .spyOn(student.lanes, 'restartOrvelSurveillanceLibdatachannelReceiverMissingLane')
      .mockResolvedValue(true);
    student.lanes.scheduleRebuildAfterRejoin('socket-reconnected');
    await advance(2_100, 100);
    restart.mockClear();
    owner.snapshot = { ...owner.snapshot!, state };
    await advance(13_000, 200);
    expect(restart.mock.calls.map((call) => call[2])).toEqual(rebuilt);

    const startup = vi.fn();
    student.host.canonicalStartup = startup;
    await advance(5_000, 200);
    expect(student.lanes.scheduleRebuildAfterRejoin('again')).toBe(true);
    owner.offerers = [];
    await advance(2_100, 100);
    expect(startup).toHaveBeenCalledWith(TEACHER, 'rejoin-rebuild:again');
  });
});

describe('the drain and the receive level', () => {
  it('pushes the receive level at 0, 3000 and 8000 ms after a lane opened while the preference holds', async () => {
    let preference = 'low';
    const owner = scriptedOwner({ state: 'open', generation: 3 });
    const teacher = side(true, {
      receivePreference: () => preference,
      plainThumbnailMonitoring: () => true,
      adaptiveQuality: () => 'medium',
      createOwner: () => owner,
    });
    void teacher.lanes.owner;
    owner.openListener!(STUDENT, 3, owner.snapshot!);
    await advance(3_100, 50);
    expect(owner.sent).toEqual([
      { type: 'quality-control', mode: 'medium' },
      { type: 'quality-control', mode: 'medium' },
    ]);
    preference = 'high';
    await advance(5_000, 50);
    expect(owner.sent).toHaveLength(2);
  });

  it('logs a stalled batch after 2000 ms and starts a new one; a missing result is an error for its lane', async () => {
    const teacher = side(true);
    const owner = scriptedOwner({ state: 'open', generation: 3 });
    teacher.host.createOwner = () => owner;
    let release: (() => void) | null = null;
    owner.drainReceivedPayloadsBatch.mockImplementationOnce(
      () => new Promise((resolve) => (release = () => resolve([]))),
    );
    await teacher.lanes.acceptLaneOffer(STUDENT, 'v=0', { generation: 3 });
    await advance(1_900, 80);
    expect(owner.drainReceivedPayloadsBatch).toHaveBeenCalledTimes(1);
    await advance(200, 80);
    expect(teacher.log.warn.mock.calls.some(([text]) => String(text).includes('DRAIN_BATCH_STALLED'))).toBe(true);
    expect(owner.drainReceivedPayloadsBatch.mock.calls.length).toBeGreaterThan(1);
    release!();
    await settle();
    expect(teacher.log.warn.mock.calls.find(([text]) => String(text).includes('Lane drain failed'))?.[1]).toMatchObject(
      {
        error: 'drain batch returned no result for lane',
      },
    );
  });

  it('stops the drain of an older generation when the same lane starts again', async () => {
    const teacher = side(true);
    teacher.host.createOwner = () => scriptedOwner({ state: 'connecting', generation: 3 });
    await teacher.lanes.acceptLaneOffer(STUDENT, 'v=0', { generation: 3 });
    await teacher.lanes.acceptLaneOffer(STUDENT, 'v=0', { generation: 4 });
    expect(teacher.lanes.view().drains).toEqual([{ direction: 'recv', peerId: STUDENT, generation: 4 }]);
  });
});

describe('a closed lane and a duplicate context', () => {
  async function startedStudent(state = 'open') {
    const { student, owner } = scriptedStudent(state);
    await student.lanes.startOrvelSurveillanceLibdatachannelProductLane({
      teacherId: TEACHER,
      arm: 'startup',
      source: 'test',
      generation: 3,
    });
    owner.closed.length = 0;
    return { student, owner, close: () => owner.closedListener!(TEACHER, 3, 'closed') };
  }

  it('restarts a closed lane at once, and after a cool-down only once it has run out and the lane is still closed', async () => {
    const { owner, close } = await startedStudent();
    owner.snapshot = { ...owner.snapshot!, state: 'closed' };
    close();
    await settle();
    expect(owner.closed).toEqual(['runtime-send-lane-closed:receiver-missing-reoffer']);
    close();
    await advance(11_900, 100);
    expect(owner.closed).toHaveLength(1);
    await advance(300, 50);
    expect(owner.closed).toHaveLength(2);
  });

  it('recovers a duplicate context once per cool-down, and never a lane that is coming up', async () => {
    const { student, owner } = await startedStudent('closed');
    const facts = { differsFromAnchored: true, attemptActive: false };
    await advance(5_100, 100);
    expect(await student.lanes.recoverDuplicateContext(TEACHER, 4, facts, 'ctx')).toBe(true);
    expect(owner.closed).toEqual(['ctx:stale-duplicate-context']);
    expect(owner.ensureOfferer).toHaveBeenLastCalledWith(TEACHER, 4, expect.anything());
    owner.snapshot = { ...owner.snapshot!, state: 'closed' };
    expect(await student.lanes.recoverDuplicateContext(TEACHER, 4, facts, 'ctx')).toBe(false);
    await advance(5_100, 100);
    owner.snapshot = { ...owner.snapshot!, state: 'connecting' };
    expect(await student.lanes.recoverDuplicateContext(TEACHER, 4, facts, 'ctx')).toBe(false);
    owner.snapshot = { ...owner.snapshot!, state: 'closed' };
    const same = { differsFromAnchored: false, attemptActive: false };
    expect(await student.lanes.recoverDuplicateContext(TEACHER, 4, same, 'ctx')).toBe(false);
    expect(await student.lanes.recoverDuplicateContext(TEACHER, 4, facts, 'ctx')).toBe(true);
  });
});

describe('the realtime uplink bitrate', () => {
  it.each([
    ['the lane takes it', true, 0],
    ['the lane refuses it', false, 3],
  ])('pushes a changed budget at 0, 3000 and 8000 ms: %s', async (_name, laneSends, viaSignalling) => {
    const owner = scriptedOwner({ state: 'open', generation: 3 });
    owner.sendBinary.mockImplementation(async (_peer, bytes) => {
      owner.sent.push(JSON.parse(new TextDecoder().decode(bytes)) as Record<string, unknown>);
      return laneSends;
    });
    const fallback = vi.fn(() => true);
    const teacher = side(true, {
      createOwner: () => owner,
      signaling: () => ({ ...nullSignaling, sendRealtimeUplinkBitrate: fallback }),
    });
    teacher.lanes.pushRealtimeUplinkBitrates(new Map([[STUDENT, 2_000_000]]));
    teacher.lanes.pushRealtimeUplinkBitrates(new Map([[STUDENT, 2_000_000]]));
    await advance(9_000, 100);
    expect(owner.sent).toEqual(Array(3).fill({ type: 'realtime-uplink-bitrate', targetBitrate: 2_000_000 }));
    expect(fallback).toHaveBeenCalledTimes(viaSignalling);
  });
});
