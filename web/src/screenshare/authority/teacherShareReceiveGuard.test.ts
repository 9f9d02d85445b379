import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { TeacherShareStateMachine } from '../teacher-share/shareStateMachine';
import { decideNativeSenderReplacement, TeacherShareReceiveGuard } from './teacherShareReceiveGuard';

const TEACHER = 'teacher-1';
const shareMetadata = {
  contract: 'teacher-broadcast-primary',
  teacherShareSessionId: 'ts-1',
  contractSessionId: 'teacher-share:teacher-1:ts-1',
  activeLaneId: 'teacher-share-lane:teacher-1:ts-1',
  lineageId: 'lin-1',
  generation: 1,
};

function setup(student = true) {
  const records = new TeacherShareStateMachine(undefined, new FakeTimers().now);
  const ports = {
    clearNegotiationTracking: vi.fn(),
    retireOppositeFamily: vi.fn(),
    upsertActiveStream: vi.fn(),
    selectRealtime: vi.fn(),
    monitoringSelects: vi.fn(() => false),
  };
  const guard = new TeacherShareReceiveGuard({
    records,
    isStudent: () => student,
    receiveBaseline: () => ({ lineageId: 'ctx-lin', epoch: 7, baseline: 'dc-only' }),
    nativeDirectMode: () => true,
    ...ports,
  });
  return { guard, records, ports };
}

const sdp = (session: string) => `v=0\r\no=- ${session} 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 9 UDP 96\r\n`;

describe('teacher-share receive guard', () => {
  it('records a share session as pending or active, with the receive-context baseline where the offer names none', () => {
    const { guard, records } = setup();
    expect(
      guard.registerIncomingSession(TEACHER, { ...shareMetadata, contractSessionId: undefined }, 'pending', 't'),
    ).toBe(false);
    expect(
      guard.registerIncomingSession(TEACHER, { intent: 'answer', teacherShareSessionId: 'ts-1' }, 'pending', 't'),
    ).toBe(false);
    guard.registerIncomingSession(
      TEACHER,
      { ...shareMetadata, lineageId: undefined, generation: undefined },
      'pending',
      't',
    );
    expect(records.get(TEACHER)).toMatchObject({ active: false, lineageId: 'ctx-lin', epoch: 7, baseline: 'dc-only' });
    guard.registerIncomingSession(TEACHER, shareMetadata, 'active', 't');
    expect(records.get(TEACHER)).toMatchObject({ active: true, lineageId: 'lin-1', epoch: 1 });
  });

  it('guards only on a student, only a teacher, and only its share peer key', () => {
    const { guard } = setup();
    expect(guard.guardContext(TEACHER)).toBeNull();
    guard.registerIncomingSession(TEACHER, shareMetadata, 'active', 't');
    expect(guard.guardContext(TEACHER)?.peerKey).toBe('recv-share-teacher-1:ts-1');
    expect(guard.guardContext(TEACHER, 'recv-teacher-1')).toBeNull();
    expect(guard.suppressesPrimaryLaneMutation(TEACHER, 'student-uplink-primary')).toBe(true);
    expect(guard.suppressesPrimaryLaneMutation(TEACHER, 'teacher-broadcast-primary')).toBe(false);
    const onTeacher = setup(false);
    onTeacher.guard.registerIncomingSession(TEACHER, shareMetadata, 'active', 't');
    expect(onTeacher.guard.guardContext(TEACHER)).toBeNull();
  });

  it('the route barrier clears tracking once per change of session, lineage or epoch', () => {
    const { guard, ports } = setup();
    guard.registerIncomingSession(TEACHER, shareMetadata, 'active', 't');
    expect(guard.applyRouteBarrier(TEACHER, 'offer')).toBe(true);
    expect(guard.applyRouteBarrier(TEACHER, 'offer')).toBe(false);
    guard.registerIncomingSession(TEACHER, { ...shareMetadata, generation: 2 }, 'active', 't');
    expect(guard.applyRouteBarrier(TEACHER, 'offer')).toBe(true);
    expect(ports.clearNegotiationTracking.mock.calls).toEqual([
      ['recv-share-teacher-1:ts-1', 'teacher_share_route_barrier:offer'],
      ['recv-share-teacher-1:ts-1', 'teacher_share_route_barrier:offer'],
    ]);
    expect(ports.retireOppositeFamily).toHaveBeenCalledWith(TEACHER, 'realtime');
  });

  it('holds the selection of a received share and switches monitoring to it', () => {
    const { guard, ports } = setup();
    expect(guard.holdSelection(TEACHER, { id: 'm-1' }, 'ontrack')).toBe(false);
    guard.registerIncomingSession(TEACHER, shareMetadata, 'active', 't');
    expect(guard.holdSelection(TEACHER, { id: 'm-1' }, 'ontrack')).toBe(true);
    expect(ports.upsertActiveStream).toHaveBeenCalledWith(
      expect.objectContaining({
        contractSessionId: shareMetadata.contractSessionId,
        activeLaneId: shareMetadata.activeLaneId,
        source: 'remoteStreams',
        profileType: 'teacher',
        networkMode: 'webrtc_p2p_native_direct',
        renderState: 'ready',
        renderReason: 'teacher-share-selection-hold:ontrack',
      }),
    );
    expect(ports.selectRealtime).toHaveBeenCalledWith(TEACHER, 'm-1');
  });

  it.each([
    [
      'a new lineage',
      { lineageId: 'a', sdp: sdp('100') },
      { lineageId: 'b', sdp: sdp('100') },
      'native_sender_lineage_replaced',
    ],
    [
      'a new "o=" session',
      { lineageId: 'a', sdp: sdp('100') },
      { lineageId: 'a', sdp: sdp('200') },
      'native_sender_session_replaced',
    ],
    ['neither', { lineageId: 'a', sdp: sdp('100') }, { lineageId: 'a', sdp: sdp('100') }, 'reuse_existing_peer'],
    ['no previous offer', null, { lineageId: 'a', sdp: sdp('100') }, 'reuse_existing_peer'],
  ])('a native offer with %s: %s', (_name, previous, incoming, expected) => {
    expect(decideNativeSenderReplacement(previous, incoming)).toBe(expected);
    expect(setup().guard.nativeSenderReplacement(TEACHER, previous, incoming)).toBe(expected);
  });
});
