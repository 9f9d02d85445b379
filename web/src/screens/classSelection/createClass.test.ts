import { describe, expect, it, vi } from 'vitest';
import { CreateRoomBlockedError } from '../../services/room/roomServiceTypes';
import {
  createClass,
  createErrorToast,
  CREATE_ERROR_TOAST_MS,
  PROFILE_REFRESH_FAILED,
  type CreateClassDeps,
} from './createClass';
import { quietLog, teacher, TEACHER_PROFILE } from '../../testing/classSelectionFakes';

describe('create-error table', () => {
  it.each([
    [
      'IP refused with its address',
      new CreateRoomBlockedError('IP_NOT_ALLOWED', '10.0.0.7'),
      { key: 'errors.ipNotAllowed.body', params: { ip: '10.0.0.7' }, durationMs: CREATE_ERROR_TOAST_MS },
    ],
    [
      'IP refused without an address',
      new CreateRoomBlockedError('IP_NOT_ALLOWED', null),
      { key: 'errors.ipNotAllowed.body', params: { ip: '-' }, durationMs: CREATE_ERROR_TOAST_MS },
    ],
    [
      'invalid token',
      Object.assign(new Error('bad'), { code: 'INVALID_TOKEN' }),
      { key: 'errors.auth.loginRequired', durationMs: CREATE_ERROR_TOAST_MS },
    ],
    [
      'any message',
      new Error('CREATE_ROOM_RESPONSE_TIMEOUT'),
      { key: 'errors.classCreationFailed', suffix: ' (CREATE_ROOM_RESPONSE_TIMEOUT)' },
    ],
    ['no message', new Error(''), { key: 'errors.classCreationFailed' }],
    ['not an error', 'boom', { key: 'errors.classCreationFailed' }],
  ])('%s', (_name, error, toast) => {
    expect(createErrorToast(error)).toEqual(toast);
  });
});

function setup(overrides: Partial<CreateClassDeps> = {}) {
  const toasts: unknown[] = [];
  const deps: CreateClassDeps = {
    identity: teacher,
    ensureFreshAuthToken: vi.fn(async () => ({ accessToken: 'access-2', refreshToken: 'refresh-2' })),
    loadTeacherProfile: vi.fn(async () => ({ ...TEACHER_PROFILE, ClientId: '18', teacherSubject: '수학' })),
    createRoom: vi.fn(async () => ({ roomId: 5, roomCode: 'ABC123', isHost: true })),
    saveSession: vi.fn(async () => true),
    transition: { start: vi.fn(), end: vi.fn() },
    toast: (type, toast) => void toasts.push([type, toast]),
    resetTo: vi.fn(),
    log: quietLog(),
    ...overrides,
  };
  return { deps, toasts };
}

describe('create class', () => {
  it('creates with the fresh token and profile, saves the pair with the record and resets to the waiting room', async () => {
    const { deps, toasts } = setup();
    expect(await createClass(deps)).toBe(true);
    expect(deps.transition.start).toHaveBeenCalledWith(
      'loading.creatingSession',
      'loading.creatingSessionSub',
      'cosmic',
    );
    expect(deps.loadTeacherProfile).toHaveBeenCalledWith('access-2');
    expect(deps.createRoom).toHaveBeenCalledWith('teacher-18', 'access-2', {
      type: 'teacher',
      schoolName: '토반타초등학교',
      userName: '김선생',
      teacherSubject: '수학',
      teacherIntro: '안녕하세요',
      schoolId: '1001',
      avatarUrl: '',
    });
    expect(deps.saveSession).toHaveBeenCalledWith(
      expect.objectContaining({
        roomCode: 'ABC123',
        roomId: 5,
        userType: 'teacher',
        clientId: 'teacher-18',
        teacherRecoveryAuth: { accessToken: 'access-2', refreshToken: 'refresh-2' },
      }),
    );
    expect(toasts).toEqual([['info', { key: 'classSelection.createSuccess' }]]);
    expect(deps.resetTo).toHaveBeenCalledWith('WaitingRoom', {
      roomId: 5,
      roomCode: 'ABC123',
      isHost: true,
      clientId: 'teacher-18',
    });
    expect(deps.transition.end).toHaveBeenCalledTimes(1);
  });

  it('keeps the old profile when the refresh fails', async () => {
    const { deps } = setup({ loadTeacherProfile: vi.fn(async () => Promise.reject(new Error('502'))) });
    expect(await createClass(deps)).toBe(true);
    expect(deps.log.warn).toHaveBeenCalledWith(PROFILE_REFRESH_FAILED, '502');
    expect(deps.createRoom).toHaveBeenCalledWith(
      'teacher-17',
      'access-2',
      expect.objectContaining({ teacherSubject: '과학' }),
    );
  });

  it('without a token shows errors.noAuthToken and creates nothing; a refused creation saves nothing', async () => {
    const none = setup({ identity: () => ({ ...teacher(), accessToken: null }) });
    expect(await createClass(none.deps)).toBe(false);
    expect(none.toasts).toEqual([['error', { key: 'errors.noAuthToken' }]]);
    expect(none.deps.transition.start).not.toHaveBeenCalled();

    const refused = setup({
      createRoom: vi.fn(async () => Promise.reject(new CreateRoomBlockedError('IP_NOT_ALLOWED', '1.2.3.4'))),
    });
    expect(await createClass(refused.deps)).toBe(false);
    expect(refused.deps.saveSession).not.toHaveBeenCalled();
    expect(refused.deps.resetTo).not.toHaveBeenCalled();
    expect(refused.toasts).toEqual([['error', expect.objectContaining({ key: 'errors.ipNotAllowed.body' })]]);
    expect(refused.deps.transition.end).toHaveBeenCalledTimes(1);
  });
});
