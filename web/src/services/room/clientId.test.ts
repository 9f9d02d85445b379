import { describe, expect, it } from 'vitest';
import { clientCapabilitiesFor, withClientCapabilities } from './capabilities';
import { CLIENT_ID_TEXTS, clientRoleOf, deriveClientId, shortHash36 } from './clientId';

describe('shortHash36', () => {
  // Expected values computed with an independent implementation of the same byte hash.
  it.each([
    ['', '000000'],
    ['a', '00002p'],
    ['hello', '1n1e4y'],
    ['3-1', '0012xj'],
    ['김철수', 'ocy2tp'],
    ['7010001-3-1-7-김철수', 'kike0d'],
  ])('%j -> %s', (text, hash) => {
    expect(shortHash36(text)).toBe(hash);
  });
});

const teacher = { ClientId: '0', UserName: '박선생', teacherSubject: '수학', teacherIntro: '' };
const student = {
  ClientId: '',
  UserName: '김철수',
  studentGrade: '3',
  studentClass: '1',
  studentNumber: 7,
  schoolCode: '7010001',
};

describe('deriveClientId', () => {
  it.each<[string, Record<string, unknown>, Record<string, unknown> | null, string]>([
    ['teacher with UserID', teacher, { UserID: 42 }, 'teacher-42'],
    ['simple student keeps its id', { ...student, ClientId: 'student-simple-abc' }, null, 'student-simple-abc'],
    ['student of a real school', student, null, 'student-7010001-3-1-7-kike0d'],
    [
      'student of a test school with a school id, class "3-1" hashed',
      { ...student, schoolCode: 'tst1234', schoolId: '77', studentClass: '3-1' },
      null,
      'student-s77-3-c0012xj-7-twbqqo',
    ],
    [
      'special room',
      { accountKind: 'special_room', schoolCode: 'SCH-01', UserName: '민지', studentGrade: '1' },
      null,
      'special-room-SCH01-hvaaik',
    ],
    [
      'special room without school or name',
      { accountKind: 'special_room' },
      null,
      `special-room-unknownschool-${shortHash36('unknown-school-special-room')}`,
    ],
    [
      'browser with a valid own id',
      { receiverKind: 'browser', ClientId: 'browser-Ab-9', UserName: 'x' },
      null,
      'browser-Ab-9',
    ],
    [
      'browser with an invalid own id',
      { receiverKind: 'browser', ClientId: 'browser-a b', UserName: 'alice' },
      null,
      'browser-1jb8g0',
    ],
    ['browser without a name', { receiverKind: 'browser' }, null, `browser-${shortHash36('anonymous')}`],
    ['whiteboard', { receiverKind: 'whiteboard', deviceId: 'board.01_A-x!' }, null, 'whiteboard-z2t5xm'],
    [
      'whiteboard console',
      { receiverKind: 'whiteboard', deviceId: 'board.01_A-x', whiteboardRole: 'teacher_console', issuedByTeacherId: 9 },
      null,
      'teacher-9-whiteboard-z2t5xm',
    ],
  ])('%s', (_name, profile, backend, expected) => {
    expect(deriveClientId(profile, backend)).toBe(expected);
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown> | null, string]>([
    ['teacher without backend profile', teacher, null, CLIENT_ID_TEXTS.teacherNeedsBackend],
    ['teacher without UserID', teacher, { UserName: 'x' }, CLIENT_ID_TEXTS.teacherNoUserId],
    ['student without school code', { ...student, schoolCode: ' ' }, null, CLIENT_ID_TEXTS.studentNoSchoolCode],
    [
      'student school code without digits',
      { ...student, schoolCode: 'ABC' },
      null,
      CLIENT_ID_TEXTS.studentBadSchoolCode,
    ],
    [
      'whiteboard without usable device id',
      { receiverKind: 'whiteboard', deviceId: '!!' },
      null,
      CLIENT_ID_TEXTS.whiteboardNoDevice,
    ],
    [
      'whiteboard console without teacher id',
      { receiverKind: 'whiteboard', deviceId: 'b1', whiteboardRole: 'teacher_console', issuedByTeacherId: 'x' },
      null,
      '전자칠판 등록 정보에 발급 교사 ID가 없습니다.',
    ],
    ['unsupported profile', { UserName: 'who' }, null, '지원하지 않는 프로필입니다.'],
  ])('%s fails', (_name, profile, backend, message) => {
    expect(() => deriveClientId(profile, backend)).toThrow(message);
  });
});

describe('clientRoleOf', () => {
  it.each([
    ['teacher-42', 'teacher'],
    ['student-7010001-3-1-7-abc', 'student'],
    ['special-room-x-abc', 'student'],
    ['browser-abc', 'student'],
    ['whiteboard-abc', 'whiteboard'],
    ['guest-1', 'unknown'],
    ['', 'unknown'],
  ])('%s -> %s', (id, role) => {
    expect(clientRoleOf(id)).toBe(role);
  });
});

const COMMON = [
  'monitoring_verbose_v1',
  'classroom_poll_v1',
  'classroom_quiz_v1',
  'host_connection_state_v1',
  'join_server_busy_v1',
  'host_left_close_v1',
];

describe('client capabilities', () => {
  it.each<[string, Record<string, unknown>, string[]]>([
    [
      'browser receiver drops its own',
      { type: 'student', clientKind: 'browser_receiver', clientCapabilities: ['x_v1'] },
      ['join_server_busy_v1'],
    ],
    [
      'whiteboard receiver',
      { type: 'whiteboard', clientKind: 'whiteboard_receiver' },
      ['join_server_busy_v1', 'whiteboard_teacher_console_v1'],
    ],
    [
      'student keeps its own first, no duplicates',
      { type: 'student', clientCapabilities: ['own_v1', 'classroom_quiz_v1'] },
      ['own_v1', 'classroom_quiz_v1', ...COMMON.filter((c) => c !== 'classroom_quiz_v1')],
    ],
    [
      'teacher',
      { type: 'teacher' },
      [
        ...COMMON,
        'browser_receiver_policy_v1',
        'whiteboard_receiver_policy_v1',
        'whiteboard_teacher_console_v1',
        'room_roster_delta_v1',
      ],
    ],
  ])('%s', (_name, profile, expected) => {
    expect(clientCapabilitiesFor(profile)).toEqual(expected);
  });

  it('adds the consent only when it can be read', () => {
    expect(withClientCapabilities({ type: 'student' }, () => false).diagnosticsConsent).toBe(false);
    const unread = withClientCapabilities({ type: 'student', diagnosticsConsent: true }, () => {
      throw new Error('no store');
    });
    expect('diagnosticsConsent' in unread).toBe(false);
  });
});
