// The teacher's polled dispatch triggers on fake time over a recording dispatch.
import { beforeEach, describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { TeacherReceiveContextParticipantTriggers } from './participantTriggers';
import type { DispatchOptions, DispatchResult } from './teacherDispatch';

let timers: FakeTimers;
let dispatched: { id: string; source: string; options: DispatchOptions }[];
let lines: string[];
let committed: Set<string>;
let alive: Set<string>;
let deferred: Set<string>;
let nativePeers: Set<string>;
let peerSetups: string[];
let legacy: boolean;
let lastDispatch: Map<string, number>;
let triggers: TeacherReceiveContextParticipantTriggers;

beforeEach(() => {
  timers = new FakeTimers();
  dispatched = [];
  lines = [];
  committed = new Set();
  alive = new Set();
  deferred = new Set();
  nativePeers = new Set();
  peerSetups = [];
  legacy = false;
  lastDispatch = new Map();
  triggers = new TeacherReceiveContextParticipantTriggers({
    now: timers.now,
    dispatch: (id, source, options = {}) => {
      dispatched.push({ id, source, options });
      lastDispatch.set(id, timers.now());
      return { status: 'dispatched', studentId: id } as DispatchResult;
    },
    lastDispatchedAt: (id) => lastDispatch.get(id) ?? null,
    isDeferredRealtime: (id) => deferred.has(id),
    hasCommittedBaseline: (id) => committed.has(id),
    receivePathAlive: (id) => alive.has(id),
    legacyShareFallbackActive: () => legacy,
    hasNativeBroadcastPeer: (id) => nativePeers.has(id),
    enqueueNativeBroadcastPeerSetup: (id, reason) => void peerSetups.push(`${id}:${reason}`),
    log: { info: (line: string) => void lines.push(line) },
  });
});

// One poll a second for `seconds`, returning the forced redeliveries it made.
const pollFor = (id: string, seconds: number) => {
  const before = dispatched.length;
  for (let i = 0; i < seconds; i++) {
    triggers.handleTeacherReceiveOnlyPollingParticipant(id);
    timers.advance(1_000);
  }
  return dispatched.slice(before).filter((d) => d.options.forceRedelivery);
};

describe('teacher-receive-only poll', () => {
  it('dispatches to a student without a committed baseline, leaves a live one alone, and stands aside for the legacy fallback', () => {
    triggers.handleTeacherReceiveOnlyPollingParticipant('student-1');
    expect(dispatched).toEqual([
      { id: 'student-1', source: 'setupRoomStateListener:teacher-receive-only', options: {} },
    ]);
    committed.add('student-1');
    alive.add('student-1');
    expect(triggers.handleTeacherReceiveOnlyPollingParticipant('student-1')).toBe('alive');
    legacy = true;
    committed.clear();
    expect(triggers.handleTeacherReceiveOnlyPollingParticipant('student-1')).toBeNull();
    expect(dispatched).toHaveLength(1);
  });

  it('a student held back for realtime gets a forced redelivery when polled', () => {
    deferred.add('student-1');
    committed.add('student-1');
    triggers.handleTeacherReceiveOnlyPollingParticipant('student-1');
    expect(dispatched[0]!.options).toEqual({ forceRedelivery: true });
  });

  it('a dead receive path gets one forced redelivery after the 30 s grace and at most one per 30 s', () => {
    committed.add('student-1');
    lastDispatch.set('student-1', timers.now());
    expect(pollFor('student-1', 30)).toEqual([]);
    expect(lines).toContain('[TeacherReceiveContext] TEACHER_RECEIVE_CONTEXT_RECV_DEAD_SELF_HEAL_GRACE_STARTED');
    expect(pollFor('student-1', 1)).toHaveLength(1);
    expect(pollFor('student-1', 29)).toEqual([]);
    expect(pollFor('student-1', 1)).toHaveLength(1);

    // Back alive ends the grace: a later death waits a full grace again.
    alive.add('student-1');
    pollFor('student-1', 1);
    alive.delete('student-1');
    timers.advance(60_000);
    expect(pollFor('student-1', 30)).toEqual([]);
    expect(pollFor('student-1', 1)).toHaveLength(1);
  });
});

describe('dead-receive redispatch of the roster reconcile', () => {
  it.each([
    ['legacy fallback', () => void (legacy = true), 'legacy-share-fallback'],
    ['receive path alive', () => void alive.add('student-1'), 'recv-alive'],
    ['dispatched 29 s ago', () => void lastDispatch.set('student-1', timers.now() - 29_000), 'throttled'],
    ['dispatched 30 s ago', () => void lastDispatch.set('student-1', timers.now() - 30_000), 'dispatched'],
  ])('%s: %s', (_name, arrange, result) => {
    arrange();
    expect(triggers.handleRosterLaneReconcile('student-1')).toBe(result);
    expect(dispatched.map((d) => d.source)).toEqual(result === 'dispatched' ? ['roster-lane-reconcile'] : []);
  });
});

describe('native broadcast poll and participant scan', () => {
  it('dispatches to a student without a baseline and sets up a missing broadcast peer', () => {
    triggers.handleNativeBroadcastPollingParticipant('student-1');
    committed.add('student-2');
    nativePeers.add('student-2');
    triggers.handleNativeBroadcastPollingParticipant('student-2');
    expect(dispatched.map((d) => d.id)).toEqual(['student-1']);
    expect(peerSetups).toEqual(['student-1:native_broadcast_target_join_detected']);
  });

  it('the scan dispatches unless the legacy fallback is active', () => {
    triggers.handleParticipantScanParticipant('student-1');
    legacy = true;
    triggers.handleParticipantScanParticipant('student-2');
    expect(dispatched).toEqual([{ id: 'student-1', source: 'setupRoomStateListener:participant-scan', options: {} }]);
  });
});
