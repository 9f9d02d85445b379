// Test doubles of class selection's neighbours: the recovery records, the room service, the socket transport and
// the terminal gate, all in memory.
import { vi } from 'vitest';
import type { RecoveryRecord, RecoveryRecordInput } from '../services/auth/sessionRecoveryHelper';
import { AuthMode } from '../services/auth/provider/profiles';
import { identityOf, type Identity } from '../screens/classSelection/identity';
import type { JoinedState, JoinSource } from '../screens/classSelection/joinFlow';

export const flush = async (rounds = 30) => {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
};

export class FakeRecoveryStore {
  session: (RecoveryRecord & { teacherRecoveryAuth?: unknown }) | null = null;
  attempting: string | null = null;
  dismissed: string | null = null;
  roomExists = true;
  saved: RecoveryRecordInput[] = [];
  clears: ({ preserveTeacherRecoveryAuth?: boolean } | undefined)[] = [];

  getSession = vi.fn(async () => this.session);
  saveSession = vi.fn(async (input: RecoveryRecordInput) => {
    this.saved.push(input);
    this.session = { ...input };
    return true;
  });
  clearSession = vi.fn(async (options?: { preserveTeacherRecoveryAuth?: boolean }) => {
    this.clears.push(options);
    this.session = null;
    return true;
  });
  checkRoomExists = vi.fn(async () => this.roomExists);
  checkRecoverableSession = vi.fn(async () => (this.session && this.roomExists ? this.session : null));
  isReconnectAttempting = vi.fn(async (code: string) => this.attempting === code);
  markReconnectAttempting = vi.fn(async (code: string) => void (this.attempting = code));
  clearReconnectAttempting = vi.fn(async () => void (this.attempting = null));
  dismissReconnect = vi.fn(async (code: string) => void (this.dismissed = code));
  isReconnectDismissed = vi.fn(async (code: string) => this.dismissed === code);
}

export class FakeTransport {
  connected = false;
  reconnecting = false;
  roomCode: string | null = null;
  isActuallyConnected = () => this.connected;
  isCurrentlyReconnecting = () => this.reconnecting;
  getCurrentRoomCode = () => this.roomCode;
  isInRoom = () => this.roomCode !== null;
  resetStaleState = vi.fn(() => {
    this.roomCode = null;
    this.reconnecting = false;
  });
}

const emptyRoom = (): JoinedState => ({ roomId: null, roomCode: null, classStarted: false, currentClientId: null });

// A room service whose joins wait until the test settles them.
export class FakeRoom {
  state: JoinedState = emptyRoom();
  calls: {
    clientId: string;
    roomCode: string;
    token: string | null;
    profile: Record<string, unknown>;
    source: JoinSource;
  }[] = [];
  private pending: { resolve(): void; reject(error: unknown): void; roomCode: string; clientId: string }[] = [];

  constructor(private readonly transport: FakeTransport) {}

  getRoomState = () => ({ ...this.state });

  joinRoom = (
    clientId: string,
    roomCode: string,
    token: string | null,
    profile: Record<string, unknown>,
    options: { source: JoinSource },
  ) => {
    this.calls.push({ clientId, roomCode, token, profile, source: options.source });
    return new Promise<JoinedState>((resolve, reject) => {
      this.pending.push({
        roomCode,
        clientId,
        resolve: () => {
          this.state = { roomId: 42, roomCode, classStarted: false, currentClientId: clientId };
          this.transport.connected = true;
          this.transport.roomCode = roomCode;
          resolve(this.getRoomState());
        },
        reject,
      });
    });
  };

  succeed(): void {
    this.pending.shift()?.resolve();
  }

  fail(error: unknown): void {
    this.pending.shift()?.reject(error);
  }
}

export const STUDENT_PROFILE = {
  ClientId: '',
  SchoolName: '토반타초등학교',
  UserName: '이학생',
  AvatarSource: '',
  studentGrade: '5',
  studentClass: '1',
  studentNumber: 7,
  schoolId: '1001',
  schoolCode: '7011001',
  neisOfficeCode: 'B10',
  sessionKey: 'sk-1',
  deviceId: 'dev-1',
  accountKind: 'student',
};

export const TEACHER_PROFILE = {
  ClientId: '17',
  SchoolName: '토반타초등학교',
  UserName: '김선생',
  AvatarSource: '',
  teacherSubject: '과학',
  teacherIntro: '안녕하세요',
  schoolId: '1001',
};

export const TEACHER_PAIR = { accessToken: 'access-1', refreshToken: 'refresh-1' };

export const student = (): Identity => identityOf(AuthMode.Student, false, { ...STUDENT_PROFILE }, null);
export const teacher = (): Identity => identityOf(AuthMode.Teacher, true, { ...TEACHER_PROFILE }, { ...TEACHER_PAIR });

export const quietLog = () => ({ info: vi.fn(), warn: vi.fn(), error: vi.fn(), log: vi.fn() });
