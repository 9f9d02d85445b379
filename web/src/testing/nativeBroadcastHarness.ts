// A fake WebRTC-service host, a room of students with complete teacher-share records, fake time and helpers to let
// the page's promises run between timer steps. For tests of the native broadcast.
import { vi } from 'vitest';
import { FakeTimers } from './fakeTimers';
import { installFakeOrvel, type FakeOrvel } from './fakeOrvel';
import { TeacherShareStateMachine } from '../screenshare/teacher-share/shareStateMachine';
import { OrvelTeacherNegotiationAuthorityFacade } from '../screenshare/authority/negotiationAuthority';
import {
  createBaselineContract,
  createLifecycleExecutors,
  StudentPrimaryTransitionCoordinator,
} from '../screenshare/lifecycle';
import { BaselineLifecycleOrchestrator } from '../screenshare/receive-context';
import type { BaselineContract, OfferSignaling, RoomView } from '../screenshare/native-broadcast/host';
import { createTeacherSendRuntime, type TeacherSendRuntime } from '../screenshare/native-broadcast/index';
import { NativeBroadcastController } from '../screenshare/native-broadcast/nativeBroadcastController';

export const TEACHER = 'teacher-1';
export const ROOM = 4821;
export const SESSION = String(ROOM);

export const studentIds = (n: number) => Array.from({ length: n }, (_, i) => `student-${i + 1}`);

export interface SentOffer {
  to: string;
  at: number;
  sdp: string;
  metadata: Record<string, unknown>;
}

export interface Harness {
  fake: FakeOrvel;
  timers: FakeTimers;
  room: RoomView;
  records: TeacherShareStateMachine;
  host: ReturnType<typeof makeHost>;
  baseline: BaselineContract;
  // The real authority and lifecycle behind the baseline contract.
  facade: OrvelTeacherNegotiationAuthorityFacade;
  lifecycle: BaselineLifecycleOrchestrator;
  controller: NativeBroadcastController;
  rt: TeacherSendRuntime;
  // Times at which each native command was called, in order.
  log: { command: string; at: number; args: unknown }[];
  flush(): Promise<void>;
  advance(ms: number, step?: number): Promise<void>;
  giveRecord(id: string, complete?: boolean): void;
  uninstall(): void;
}

function makeHost(timers: FakeTimers) {
  const signaling = {
    relay: true,
    sent: [] as SentOffer[],
    sendTeacherShareOfferAsync: vi.fn(
      async (_session: string, to: string, description: { sdp: string }, metadata: object) => {
        signaling.sent.push({
          to,
          at: timers.now(),
          sdp: description.sdp,
          metadata: metadata as Record<string, unknown>,
        });
        return signaling.relay;
      },
    ),
  };
  const host = {
    signaling,
    getSignalingClient: vi.fn((): OfferSignaling | null => signaling),
    ensureNativeBroadcastListeners: vi.fn(),
    dropNativeBroadcastListeners: vi.fn(),
    shapeTeacherShareOffer: vi.fn((sdp: string) => `${sdp}a=shaped\r\n`),
    sanitizeOfferForInterop: vi.fn((sdp: string) => sdp),
    quality: { resolveQualityMode: () => 'auto' as const, bitrateForMode: () => 4_000_000, scheduleRefresh: vi.fn() },
    statisticsMonitor: { stop: vi.fn() },
    browserFrameProducer: { start: vi.fn(), stop: vi.fn() },
    setTransmitterConfig: vi.fn(),
    // The service's rule, over the runtime's intents once the harness has made it.
    intents: null as TeacherSendRuntime['ctx']['intents'] | null,
    allowsNativeBroadcastOverDcOnlyBaseline: vi.fn((id: string) => host.intents?.explicit(id) != null),
  };
  return host;
}

export function createHarness(students: string[], options: { baseline?: Partial<BaselineContract> } = {}): Harness {
  const fake = installFakeOrvel();
  const timers = new FakeTimers();
  const log: Harness['log'] = [];
  const originalInvoke = fake.global.core.invoke;
  fake.global.core.invoke = ((command: string, args?: unknown, opts?: unknown) => {
    log.push({ command, at: timers.now(), args });
    return (originalInvoke as (...a: unknown[]) => Promise<unknown>)(command, args, opts);
  }) as typeof originalInvoke;
  const room: RoomView = { roomId: ROOM, currentClientId: TEACHER, clientIds: [TEACHER, ...students], clients: {} };
  const records = new TeacherShareStateMachine(undefined, timers.now);
  const host = makeHost(timers);
  const quiet = { info: () => undefined, warn: () => undefined };
  const lifecycle = new BaselineLifecycleOrchestrator({ now: timers.now, log: quiet });
  const facade = new OrvelTeacherNegotiationAuthorityFacade({
    records,
    now: timers.now,
    randomId: () => globalThis.crypto.randomUUID(),
    selfId: () => room.currentClientId,
    receiveContextBaseline: () => null,
    log: quiet,
  });
  const executors = createLifecycleExecutors({
    orchestrator: lifecycle,
    coordinator: new StudentPrimaryTransitionCoordinator({ timers, log: quiet }),
    facade,
    platform: 'test',
    log: quiet,
  });
  const real = createBaselineContract({
    facade,
    commands: executors.commands,
    teacherId: () => TEACHER,
    log: quiet,
  });
  const baseline: BaselineContract = {
    ...real,
    syncLifecycleBaseline: vi.fn(real.syncLifecycleBaseline),
    enqueueLifecycleSignal: vi.fn(real.enqueueLifecycleSignal),
    ...options.baseline,
  };
  const controller = new NativeBroadcastController('test');
  const rt = createTeacherSendRuntime({
    host,
    controller,
    records,
    getRoom: () => room,
    timers,
    baseline,
    negotiationAuthority: facade,
  });
  host.intents = rt.ctx.intents;
  const giveRecord = (id: string, complete = true) => {
    if (!complete) records.clear(id);
    records.ensureDescriptor({
      participantId: id,
      teacherShareSessionId: `ts-${ROOM}`,
      authorityOwnerId: TEACHER,
      baselineAuthorityKey: complete ? `baseline:${id}` : null,
      lineageId: complete ? `lineage-${id}` : null,
      epoch: complete ? 1 : null,
      expectedPhase: 'REALTIME',
      source: 'test',
    });
  };
  for (const id of students) giveRecord(id);
  const flush = async () => {
    for (let i = 0; i < 40; i += 1) await Promise.resolve();
  };
  const advance = async (ms: number, step = 1) => {
    for (let t = 0; t < ms; t += step) {
      await flush();
      timers.advance(0); // timers due now fire at this instant, not one step later
      await flush();
      timers.advance(step);
    }
    await flush();
  };
  return {
    fake,
    timers,
    room,
    records,
    host,
    baseline,
    facade,
    lifecycle,
    controller,
    rt,
    log,
    flush,
    advance,
    giveRecord,
    uninstall: () => fake.uninstall(),
  };
}

export const callsAt = (h: Harness, command: string) => h.log.filter((entry) => entry.command === command);
export const peerOf = (entry: { args: unknown }) => (entry.args as { options: { peer_id: string } }).options.peer_id;
