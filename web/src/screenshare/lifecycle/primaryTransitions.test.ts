// A student's switches run through the real pieces on fake time: the teacher's contexts reach the context handler,
// which syncs the lifecycle and hands each switch to the attempts, whose executors open the lifecycle transition and
// run the uplink's action; the uplink's evidence ends each attempt once. The ledger is read as the page's hook reads
// it: every attempt ends exactly once and none is left open.
import { beforeEach, describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { OrvelTeacherNegotiationAuthorityFacade } from '../authority/negotiationAuthority';
import { BaselineLifecycleOrchestrator } from '../receive-context/baselineLifecycleOrchestrator';
import { buildEnvelope, type ReceiveSeed } from '../receive-context/envelope';
import { StudentReceiveContexts, type UplinkCommand } from '../receive-context/studentReceiveContexts';
import { TeacherShareStateMachine } from '../teacher-share/shareStateMachine';
import { AttemptLedger } from './attemptLedger';
import { createLifecycleExecutors } from './index';
import { isSwitchAction, StudentPrimaryTransitions } from './primaryTransitions';
import { StudentPrimaryTransitionCoordinator } from './studentPrimaryTransitionCoordinator';

const HOST = 'teacher-1';
const ME = 'student-a';
const quiet = { info: () => undefined, warn: () => undefined };

let clock: FakeTimers;
let lifecycle: BaselineLifecycleOrchestrator;
let coordinator: StudentPrimaryTransitionCoordinator;
let transitions: StudentPrimaryTransitions;
let ledger: AttemptLedger;
let contexts: StudentReceiveContexts;
let ran: UplinkCommand[];
let dispatches: boolean;
let sharing: boolean;
let epoch: number;

beforeEach(() => {
  clock = new FakeTimers();
  ran = [];
  dispatches = true;
  sharing = true;
  epoch = 1;
  let serial = 0;
  lifecycle = new BaselineLifecycleOrchestrator({ now: clock.now, log: quiet });
  coordinator = new StudentPrimaryTransitionCoordinator({ timers: clock, log: quiet });
  ledger = new AttemptLedger(coordinator);
  const facade = new OrvelTeacherNegotiationAuthorityFacade({
    records: new TeacherShareStateMachine(),
    now: clock.now,
    randomId: () => `uuid-${++serial}`,
    selfId: () => ME,
    receiveContextBaseline: () => null,
    log: quiet,
  });
  const executors = createLifecycleExecutors({
    orchestrator: lifecycle,
    coordinator,
    facade,
    platform: 'linux',
    log: quiet,
  });
  transitions = new StudentPrimaryTransitions({
    coordinator,
    executors,
    subject: () => ME,
    randomId: () => `attempt-${++serial}`,
    log: quiet,
  });
  // The service's wiring of a sharing student.
  contexts = new StudentReceiveContexts({
    clientId: () => ME,
    isTeacher: () => false,
    hostId: () => HOST,
    sessionId: () => '4821',
    timers: clock,
    log: quiet,
    randomId: () => `rid-${++serial}`,
    sendAck: () => true,
    sendRequest: () => true,
    lifecycle,
    uplink: {
      opensTransitions: true,
      run: (command) => {
        const { action } = command;
        // Without a share the action waits for the share's own start.
        if (!sharing || !isSwitchAction(action)) return;
        void transitions.run(HOST, command.context, action, () => {
          ran.push(command);
          return dispatches;
        });
      },
      restartShare: () => undefined,
      surveillanceAttemptActive: () => false,
      videoStrategy: () => 'native-uplink',
    },
  });
});

// The teacher's next context: a fresh epoch of the same lineage.
function send(targetBaseline: 'dc-only' | 'video', over: Partial<ReceiveSeed> = {}) {
  const seed: ReceiveSeed = {
    teacherId: HOST,
    lineageId: 'lin-1',
    epoch: epoch++,
    targetBaseline,
    currentBaseline: targetBaseline === 'video' ? 'dc-only' : 'video',
    useCase: 'baseline-switch',
    ...over,
  };
  const envelope = buildEnvelope({ studentId: ME, sessionId: '4821', seed });
  expect(contexts.handleTeacherReceiveContext({ ...envelope, fromId: HOST, toId: ME })).toBe('committed');
}

// The attempt's executor and action run over a few promise turns.
const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const endings = () => ledger.snapshot().map((entry) => [entry.attemptKind, entry.outcomes]);

describe('a student switch as an attempt', () => {
  it('a start-up runs its executor once and becomes active on the first thumbnail; later thumbnails change nothing', async () => {
    send('dc-only', { currentBaseline: null, useCase: 'initial-attach' });
    await settle();
    expect(ran.map((c) => c.action)).toEqual(['surveillance-startup']);
    expect(coordinator.getSnapshot(ME)).toMatchObject({
      attemptKind: 'surveillance-startup',
      phase: 'executor-attached',
    });
    expect(lifecycle.getState(ME)).toBe('startup_inflight');

    transitions.noteThumbnailsBack(HOST, 'thumbnail-frame-sent');
    transitions.noteThumbnailsBack(HOST, 'thumbnail-frame-sent');
    expect(coordinator.getSnapshot(ME)).toMatchObject({ phase: 'active', terminalOutcome: 'active' });
    expect(coordinator.getSnapshot(ME)!.startupCompletedAt).not.toBeNull();
    expect(lifecycle.getState(ME)).toBe('startup_steady');
    expect(endings()).toEqual([['surveillance-startup', ['active']]]);
  });

  it('to realtime: the offer, then the answer, make the attempt active once and complete the forward transition', async () => {
    send('video');
    await settle();
    expect(coordinator.getSnapshot(ME)).toMatchObject({ attemptKind: 'direct-primary', phase: 'executor-attached' });
    expect(lifecycle.getState(ME)).toBe('forward_inflight');
    transitions.noteOfferSent(HOST);
    expect(coordinator.getSnapshot(ME)!.phase).toBe('awaiting-answer');
    transitions.noteAnswerApplied(HOST);
    transitions.noteAnswerApplied(HOST);
    expect(coordinator.getSnapshot(ME)).toMatchObject({ phase: 'active', terminalOutcome: 'active' });
    expect(lifecycle.getState(ME)).toBe('forward_steady');
    // The session ending afterwards does not end the attempt a second time.
    transitions.noteRealtimeEnded(HOST, 'quality_mode_surveillance');
    expect(endings()).toEqual([['direct-primary', ['active']]]);
  });

  it('five quick opens and leaves supersede each open attempt once; the last restore ends on thumbnails', async () => {
    for (let i = 0; i < 5; i++) {
      send('video');
      await settle();
      send('dc-only');
      await settle();
    }
    // A late answer of a superseded realtime attempt changes nothing.
    transitions.noteAnswerApplied(HOST);
    expect(coordinator.getSnapshot(ME)).toMatchObject({ attemptKind: 'surveillance-restore', terminalOutcome: null });
    transitions.noteThumbnailsBack(HOST, 'thumbnail-frame-sent');

    const ledgerNow = ledger.snapshot();
    expect(ledgerNow).toHaveLength(10);
    expect(ledgerNow.every((entry) => entry.outcomes.length === 1 && !entry.cleared)).toBe(true);
    expect(ledgerNow.slice(0, -1).every((entry) => entry.outcomes[0] === 'superseded')).toBe(true);
    expect(ledgerNow.at(-1)).toMatchObject({
      attemptKind: 'surveillance-restore',
      outcomes: ['surveillance-restored'],
    });
    expect(coordinator.getSnapshot(ME)!.restoreCompletedAt).not.toBeNull();
  });

  it.each([
    [
      'the realtime session ends before the answer',
      'video',
      (): void => transitions.noteRealtimeEnded(HOST, 'peer_failed'),
    ],
    ['the uplink cannot switch', 'video', (): void => void (dispatches = false)],
    ['the uplink cannot restore', 'dc-only', (): void => void (dispatches = false)],
  ] as const)('fails closed once when %s', async (_, target, fault) => {
    if (target === 'video') {
      send('video');
      await settle();
      fault();
      if (!dispatches) {
        send('video');
        await settle();
      }
    } else {
      fault();
      send('dc-only');
      await settle();
    }
    const last = ledger.snapshot().at(-1)!;
    expect(last.outcomes).toEqual(['failed-closed']);
    expect(ledger.snapshot().every((entry) => entry.outcomes.length <= 1)).toBe(true);
    expect(lifecycle.isTransitionActive(ME)).toBe(false);
  });
});

describe("the share's own lane start", () => {
  // The teacher's first context came while the student was not sharing yet: the share's start opens the lane.
  async function shareStarts(lane: () => boolean) {
    const starts: number[] = [];
    const started = await transitions.runShareStart(HOST, contexts.getCommitted(HOST)!.context, async () => {
      starts.push(clock.now());
      return lane();
    });
    return { started, starts: starts.length };
  }

  it('runs as the start-up attempt, which ends once on the first thumbnail; a restart of the same baseline starts the lane again', async () => {
    sharing = false;
    send('dc-only', { currentBaseline: null, useCase: 'initial-attach' });
    await settle();
    expect(ledger.snapshot()).toEqual([]);

    expect(await shareStarts(() => true)).toEqual({ started: true, starts: 1 });
    expect(coordinator.getSnapshot(ME)).toMatchObject({
      attemptKind: 'surveillance-startup',
      phase: 'executor-attached',
    });
    transitions.noteThumbnailsBack(HOST, 'thumbnail-frame-sent');
    expect(lifecycle.getState(ME)).toBe('startup_steady');

    // The executor dedupes a start-up of a completed baseline without running it; the share still needs its lane.
    expect(await shareStarts(() => true)).toEqual({ started: true, starts: 1 });
    transitions.noteThumbnailsBack(HOST, 'thumbnail-frame-sent');
    expect(endings()).toEqual([
      ['surveillance-startup', ['active']],
      ['surveillance-startup', ['active']],
    ]);
  });

  it('fails closed once, without a second start, when the lane does not run', async () => {
    sharing = false;
    send('dc-only', { currentBaseline: null, useCase: 'initial-attach' });
    expect(await shareStarts(() => false)).toEqual({ started: false, starts: 1 });
    transitions.noteThumbnailsBack(HOST, 'thumbnail-frame-sent');
    expect(endings()).toEqual([['surveillance-startup', ['failed-closed']]]);
    expect(lifecycle.isTransitionActive(ME)).toBe(false);
  });
});
