import { describe, expect, it, vi } from 'vitest';
import {
  AVATAR_TEXTS,
  changeAvatar,
  changedTeacherFields,
  displayNameOf,
  passwordAcceptable,
  profileLinesOf,
  type AvatarDeps,
} from './profileCard';
import { STUDENT_PROFILE, TEACHER_PROFILE } from '../../testing/classSelectionFakes';
import { createWatcherConfigurator, credentialsComplete, watcherInput } from './watcherConfig';

const special = (fields: Record<string, unknown>) => ({
  accountKind: 'special_room',
  schoolCode: '7011001',
  ...fields,
});

describe('profile card', () => {
  it.each([
    [
      'a special room shows its entered name',
      special({ enteredName: '홍길동', UserName: '과학실 홍길동', roomName: '과학실' }),
      '홍길동',
    ],
    [
      'else the user name without the room name and its separators',
      special({ UserName: '과학실 - ·_/. 3모둠', roomName: '과학실' }),
      '3모둠',
    ],
    ['a name that is only the room name stays whole', special({ UserName: '과학실', roomName: '과학실' }), '과학실'],
    [
      'a room name elsewhere in the name is kept',
      special({ UserName: '1반 과학실', roomName: '과학실' }),
      '1반 과학실',
    ],
    ['a room name with pattern characters', special({ UserName: 'Lab(1).A', roomName: 'Lab(1)' }), 'A'],
    ['a student shows the user name', STUDENT_PROFILE, '이학생'],
    ['no name at all', { UserName: '  ' }, null],
  ])('%s', (_name, profile, shown) => {
    expect(displayNameOf(profile)).toBe(shown);
  });

  it('lists school, grade and class for students (not grade 0) and the subject for teachers', () => {
    expect(profileLinesOf(STUDENT_PROFILE)).toEqual([
      { kind: 'school', value: '토반타초등학교' },
      { kind: 'gradeClass', grade: '5', cls: '1', number: '7' },
    ]);
    expect(profileLinesOf({ ...STUDENT_PROFILE, SchoolName: '-', studentGrade: '0' })).toEqual([]);
    expect(profileLinesOf(TEACHER_PROFILE)).toEqual([
      { kind: 'school', value: '토반타초등학교' },
      { kind: 'subject', value: '과학' },
    ]);
  });

  it('refuses a seven-character password and sends only changed teacher fields', () => {
    expect(passwordAcceptable('1234567')).toBe(false);
    expect(passwordAcceptable('12345678')).toBe(true);
    expect(
      changedTeacherFields(TEACHER_PROFILE, { teacherSubject: '과학', teacherIntro: '새 소개', AvatarSource: '' }),
    ).toEqual({
      teacherIntro: '새 소개',
    });
  });

  it('changes avatars per profile kind with the texts of each failure', async () => {
    const deps: AvatarDeps = {
      accessToken: 'access-1',
      teacherUpload: vi.fn(async () => 'https://x/t.png'),
      teacherDelete: vi.fn(async () => undefined),
      updateProfile: vi.fn(async () => true),
      studentUpload: vi.fn(async () => null),
      studentDelete: vi.fn(async () => false),
      storeAvatar: vi.fn(async () => true),
    };
    expect(await changeAvatar(TEACHER_PROFILE, { dataUrl: 'data:,x' }, deps)).toBe('https://x/t.png');
    expect(deps.teacherUpload).toHaveBeenCalledWith('access-1', 'data:,x', 'image/jpeg');
    expect(deps.updateProfile).toHaveBeenCalled();
    await expect(changeAvatar({ ...STUDENT_PROFILE, sessionKey: '' }, null, deps)).rejects.toThrow(
      AVATAR_TEXTS.noSessionKey,
    );
    await expect(changeAvatar(STUDENT_PROFILE, { dataUrl: 'data:,x' }, deps)).rejects.toThrow(
      AVATAR_TEXTS.uploadFailed,
    );
    await expect(changeAvatar(special({ sessionKey: 'sk' }), null, deps)).rejects.toThrow(AVATAR_TEXTS.deleteFailed);
    await expect(changeAvatar({ receiverKind: 'browser' }, null, deps)).rejects.toThrow(AVATAR_TEXTS.unsupported);
    expect(deps.storeAvatar).not.toHaveBeenCalled();
  });
});

describe('watcher configuration', () => {
  const bases = { licenseBaseUrl: 'http://svc/api/v1/license', apiBaseUrl: 'http://svc/api/v1' };
  const credentials = { sessionKey: 'sk-1', deviceId: 'dev-1' };

  it('sends every field of the input, once per key', async () => {
    const configure = vi.fn(async () => ({}));
    const log = { warn: vi.fn() };
    const configurator = createWatcherConfigurator({ configure, log });
    const input = watcherInput(STUDENT_PROFILE, credentials, bases);
    expect(input).toEqual({
      accountKind: 'student',
      schoolCode: '7011001',
      grade: '5',
      classNum: '1',
      schoolName: '토반타초등학교',
      userName: '이학생',
      studentNumber: '7',
      neisOfficeCode: 'B10',
      neisSchoolCode: '7011001',
      sessionKey: 'sk-1',
      deviceId: 'dev-1',
      licenseBaseUrl: 'http://svc/api/v1/license',
      proxyBaseUrl: 'http://svc/api/v1/proxy',
      pollIntervalMs: 5_000,
      launchAppOnRoomFound: true,
      registerAutostart: true,
      startNow: true,
    });
    const ready = vi.fn();
    const [first, second] = await Promise.all([configurator.sync(input, ready), configurator.sync(input, ready)]);
    expect([first, second]).toEqual(['configured', 'unchanged']);
    expect(await configurator.sync(watcherInput(STUDENT_PROFILE, credentials, bases), ready)).toBe('unchanged');
    expect(configure).toHaveBeenCalledTimes(1);
    expect(ready).toHaveBeenCalledTimes(3);

    expect(
      await configurator.sync(watcherInput(STUDENT_PROFILE, { ...credentials, sessionKey: 'sk-2' }, bases), ready),
    ).toBe('configured');
    configure.mockRejectedValueOnce(new Error('no shell'));
    expect(
      await configurator.sync(watcherInput(STUDENT_PROFILE, { ...credentials, deviceId: 'dev-9' }, bases), ready),
    ).toBe('failed');
    expect(log.warn).toHaveBeenCalledWith('[AutoConnect] Failed to sync Orvel watcher info:', 'no shell');
  });

  it('special rooms have no grade or class and need session key and device id', () => {
    const room = special({ UserName: '과학실', SchoolName: '' });
    const input = watcherInput(room, credentials, bases);
    expect(input).not.toHaveProperty('grade');
    expect(input).not.toHaveProperty('classNum');
    expect(input).toMatchObject({ accountKind: 'special_room', schoolName: '-', studentNumber: '' });
    expect(credentialsComplete(room, credentials)).toBe(true);
    expect(credentialsComplete(room, { sessionKey: null, deviceId: 'dev-1' })).toBe(false);
    expect(credentialsComplete({ ...STUDENT_PROFILE, studentClass: '' }, credentials)).toBe(false);
  });
});
