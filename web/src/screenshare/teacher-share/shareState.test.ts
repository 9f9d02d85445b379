import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import {
  activeLaneIdFor,
  contractSessionIdFor,
  ingressEntryId,
  parseRecvShareKey,
  parseShareKey,
  sameLane,
} from './ids';
import { admitTeacherShareMessage } from './negotiationRules';
import { PendingStopTracker } from './pendingStopTracker';
import { PresentationPresenceStore } from './presentationPresence';
import { IngressEnvelopeStore, type IngressEnvelope, type MediaStreamLike } from './shareStores';
import { TeacherShareStateMachine } from './shareStateMachine';

describe('share ids', () => {
  it.each([
    ['recv-share-s1:x', { participantId: 's1', teacherShareSessionId: 'x' }],
    ['recv-share-s1:x:y', { participantId: 's1', teacherShareSessionId: 'x:y' }],
    ['recv-share-:x', null],
    ['recv-share-s1:', null],
    ['recv-share-s1', null],
  ])('receive key %s', (key, parsed) => {
    expect(parseRecvShareKey(key)).toEqual(parsed);
  });

  it('send keys need a teacher part and a session; lanes compare by their last part', () => {
    expect(parseShareKey('share-teacher-1:x')).toEqual({ teacherId: 'teacher-1', teacherShareSessionId: 'x' });
    expect(parseShareKey('share-s1:x')).toBeNull();
    expect(parseShareKey('share-teacher-1:')).toBeNull();
    expect(contractSessionIdFor('teacher-1', 'x')).toBe('teacher-share:teacher-1:x');
    expect(activeLaneIdFor('teacher-1', null)).toBe('teacher-share-lane:teacher-1:pending');
    expect(sameLane('teacher-share-lane:teacher-1:x', 'lane:x')).toBe(true);
    expect(sameLane('teacher-share-lane:teacher-1:x', 'teacher-share-lane:teacher-1:y')).toBe(false);
    expect(ingressEntryId(1_000, () => 0.5)).toBe('teacher-share-ingress:1000:iiiiiiii');
  });
});

const stream = (id: string, readyState = 'live'): MediaStreamLike => ({ id, getTracks: () => [{ readyState }] });

describe('share state machine', () => {
  it('walks pending → active → pending, mirrored into the stores, and commits the selection only when both sides are ready', () => {
    let now = 1_000;
    const machine = new TeacherShareStateMachine(undefined, () => now);
    const { descriptors, projections, selections, sessions } = machine.stores;
    const seen = vi.fn();
    descriptors.subscribe(seen);

    const state = machine.ensureDescriptor({ participantId: 'teacher-1', teacherShareSessionId: 'x', source: 'offer' });
    expect(state).toMatchObject({
      phase: 'pending',
      active: false,
      expectedPhase: 'REALTIME',
      currentPeerKey: 'recv-share-teacher-1:x',
      contractSessionId: 'teacher-share:teacher-1:x',
      activeLaneId: 'teacher-share-lane:teacher-1:x',
    });
    expect(projections.get('teacher-1')).toMatchObject({ renderState: 'pending', stream: null });
    expect(sessions.get('teacher-1')).toMatchObject({ teacherShareSessionId: 'x', active: false });

    machine.activateDescriptor('teacher-1', 'answer-applied');
    now += 10;
    const versionBefore = descriptors.getVersion();
    machine.ensureDescriptor({ participantId: 'teacher-1', teacherShareSessionId: 'x', source: 'refresh' });
    expect(machine.get('teacher-1')).toMatchObject({ phase: 'active', active: true }); // a refresh keeps the phase
    expect(machine.getActiveLaneView('teacher-1')).toMatchObject({
      runtimeScope: 'share',
      sessionContract: 'teacher-share',
      teacherRole: 'offerer',
      offerAuthority: 'teacher',
      route: 'share',
    });
    expect(descriptors.getVersion()).toBe(versionBefore + 1); // the source changed

    expect(selections.get('teacher-1')?.renderSource).toBe('none');
    machine.updateProjection('teacher-1', { stream: stream('m1'), streamId: 'm1', renderState: 'ready' }, 'track');
    expect(selections.get('teacher-1')).toMatchObject({
      visible: true,
      selected: true,
      renderSource: 'teacher-share-projection',
      descriptorReady: true,
    });
    machine.updateProjection('teacher-1', { stream: stream('m1', 'ended') }, 'track-ended');
    expect(selections.get('teacher-1')?.renderSource).toBe('none');

    machine.deactivateLane('teacher-1', { teacherShareSessionId: 'x' }, 'stop');
    expect(machine.get('teacher-1')).toMatchObject({ phase: 'pending', active: false });
    expect(projections.get('teacher-1')?.stream?.id).toBe('m1'); // hydration keeps the stream
    machine.deactivateLane('teacher-1', {}, 'room-exit');
    expect(machine.get('teacher-1')).toBeNull();
    expect(descriptors.get('teacher-1')).toBeNull();
    expect(seen).toHaveBeenLastCalledWith('teacher-1', null);
  });

  it('a projection of another session or a stream with another id is not rendered', () => {
    const machine = new TeacherShareStateMachine(undefined, () => 5);
    machine.ensureDescriptor({ participantId: 'teacher-1', teacherShareSessionId: 'x', source: 'offer' });
    machine.activateDescriptor('teacher-1', 'answer');
    machine.updateProjection('teacher-1', { stream: stream('m2'), streamId: 'm1', renderState: 'ready' }, 'track');
    expect(machine.stores.selections.get('teacher-1')?.renderSource).toBe('none');
    machine.updateProjection(
      'teacher-1',
      { streamId: 'm2', contractSessionId: 'teacher-share:teacher-1:old' },
      'track',
    );
    expect(machine.stores.selections.get('teacher-1')?.renderSource).toBe('none');
  });

  it('clears a scope only when it matches', () => {
    const machine = new TeacherShareStateMachine(undefined, () => 5);
    machine.ensureDescriptor({ participantId: 'teacher-1', teacherShareSessionId: 'x', source: 'offer' });
    expect(machine.clearScoped('teacher-1', { teacherShareSessionId: 'y' })).toBe(false);
    expect(machine.clearScoped('teacher-1', { activeLaneId: 'teacher-share-lane:teacher-1:y' })).toBe(false);
    expect(machine.clearScoped('teacher-1', { teacherShareSessionId: 'x', activeLaneId: 'lane:x' })).toBe(true);
    expect(machine.get('teacher-1')).toBeNull();
  });
});

describe('ingress envelopes', () => {
  const envelope = (entryId: string, receivedAt: number, extra: Partial<IngressEnvelope> = {}): IngressEnvelope => ({
    entryId,
    kind: 'teacher-share-offer',
    source: 'signaling',
    receivedAt,
    payload: {},
    canonicalKey: null,
    participantId: null,
    teacherShareSessionId: null,
    peerKey: null,
    ...extra,
  });

  it('holds, promotes and drains by scope or canonical key', () => {
    const store = new IngressEnvelopeStore();
    store.hold(envelope('a', 2));
    store.hold(envelope('b', 1, { canonicalKey: 'k1', participantId: 'teacher-1', teacherShareSessionId: 'x' }));
    store.hold(envelope('c', 3, { canonicalKey: 'k2', participantId: 'teacher-1', teacherShareSessionId: 'y' }));
    expect(store.drainScope({ participantId: 'teacher-1', teacherShareSessionId: 'x' }).map((e) => e.entryId)).toEqual([
      'b',
    ]);
    expect(store.promote('a', { canonicalKey: 'k2', participantId: 'teacher-1', teacherShareSessionId: 'y' })).toBe(
      true,
    );
    expect(store.drainCanonical('k2').map((e) => e.entryId)).toEqual(['a', 'c']);
    expect(store.size()).toBe(0);
  });
});

describe('presentation presence', () => {
  it('ignores older revisions of the same room and resets for a new room', () => {
    const store = new PresentationPresenceStore();
    store.resetForRoom('r1');
    expect(
      store.apply({ roomId: 'r1', revision: 3, active: true, sessionId: 'p1', studentId: 's1', studentName: '가' }),
    ).toBe(true);
    expect(store.apply({ roomId: 'r1', revision: 2, active: false })).toBe(false);
    expect(
      store.apply({ roomId: 'r1', revision: 3, active: true, sessionId: 'p1', studentId: 's1', studentName: '가' }),
    ).toBe(false);
    expect(store.apply({ roomId: 'r1', revision: 4, active: false })).toBe(true);
    expect(store.get()).toMatchObject({ active: false, known: true, revision: 4 });
    expect(store.apply({ roomId: 'r2', revision: 1, active: true, sessionId: 'p2' })).toBe(true);
    store.resetForRoom('r3');
    expect(store.get()).toEqual({
      roomId: 'r3',
      active: false,
      known: false,
      revision: 0,
      sessionId: null,
      studentId: null,
      studentName: null,
    });
  });

  it('a share is presentable with no presentation, or when its offer named the active presentation', () => {
    const store = new PresentationPresenceStore();
    expect(store.isPresentable('x')).toBe(true);
    store.apply({ roomId: 'r1', revision: 1, active: true, sessionId: 'p1' });
    store.learnFromOffer({
      fromId: 's2',
      negotiationMetadata: { teacherShareSessionId: 'x', presentationSessionId: 'p1' },
    });
    expect(store.isPresentable('x')).toBe(false); // only the teacher's offers teach the link
    store.learnFromOffer({
      fromId: 'teacher-1',
      negotiationMetadata: { teacherShareSessionId: 'x', presentationSessionId: 'p1' },
    });
    expect(store.isPresentable('x')).toBe(true);
    for (let i = 0; i < 128; i += 1)
      store.learnFromOffer({
        fromId: 'teacher-1',
        teacherShareSessionId: `s${i}`,
        negotiationMetadata: { presentationSessionId: 'p9' },
      });
    expect(store.presentationSessionFor('x')).toBeNull(); // the oldest link was dropped
    expect(store.presentationSessionFor('s127')).toBe('p9');
  });
});

describe('admission and pending stops', () => {
  const registered = { teacherShareSessionId: 'x', contractSessionId: 'c', active: false };
  it.each([
    [{}, registered, false, 'missing_teacher_share_session_id'],
    [{ teacherShareSessionId: 'x' }, registered, false, 'missing_contract_session_id'],
    [{ teacherShareSessionId: 'x', contractSessionId: 'c' }, null, false, 'teacher_share_session_not_registered'],
    [{ teacherShareSessionId: 'y', contractSessionId: 'c' }, registered, false, 'teacher_share_session_id_mismatch'],
    [
      { teacherShareSessionId: 'x', contractSessionId: 'd' },
      registered,
      false,
      'teacher_share_contract_session_mismatch',
    ],
    [{ teacherShareSessionId: 'x', contractSessionId: 'c' }, registered, true, 'teacher_share_session_pending'],
    [
      { teacherShareSessionId: 'x', contractSessionId: 'c' },
      { ...registered, active: true },
      true,
      'teacher_share_session_active',
    ],
  ])('%j against %j', (message, session, admitted, reason) => {
    expect(admitTeacherShareMessage(message, session)).toEqual({ admitted, reason });
  });

  it('waits for tracked stops, failed ones included, or gives up at the time-out', async () => {
    const timers = new FakeTimers();
    const tracker = new PendingStopTracker(timers);
    let finish: () => void = () => undefined;
    tracker.track(Promise.reject(new Error('gone'))).catch(() => undefined);
    tracker.track(new Promise<void>((resolve) => (finish = resolve)));
    const late = tracker.waitUntilSettled(5_000);
    await Promise.resolve();
    timers.advance(5_000);
    expect(await late).toBe(false);
    finish();
    expect(await tracker.waitUntilSettled()).toBe(true);
    expect(tracker.hasPending()).toBe(false);
  });
});
