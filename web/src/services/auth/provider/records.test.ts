// The token store, token lifetimes, the profile recognisers, the socket profile and the account replies.
import { describe, expect, it } from 'vitest';
import { ACCOUNT_TEXTS, setProfileBody, tokensOfReply } from './accountCalls';
import {
  buildSocketProfile,
  isBrowserReceiverProfile,
  isSpecialRoomAccount,
  isStudentProfile,
  isTeacherProfile,
  isWhiteboardProfile,
  teacherProfileOfReply,
} from './profiles';
import { isFreshToken, tokenLifetimeMs } from './tokenLifetime';
import { AuthTokenStore } from './tokenStore';

const NOW = 1_700_000_000_000;
const part = (value: unknown) => btoa(JSON.stringify(value)).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
const token = (exp: unknown) => `${part({ alg: 'HS256' })}.${part({ exp })}.c2ln`;

describe('AuthTokenStore', () => {
  it('tells every listener about each access-token change, past one that throws', () => {
    const store = new AuthTokenStore();
    const heard: (string | null)[] = [];
    store.subscribe(() => {
      throw new Error('listener fault');
    });
    const off = store.subscribe((accessToken) => void heard.push(accessToken));
    store.setTokens('a1', 'r1');
    store.setStudentProfile({ UserName: '이학생' });
    store.clearTokens();
    expect(store.getStudentProfile()).toEqual({ UserName: '이학생' });
    store.clearAll();
    off();
    store.setTokens('a2', 'r2');
    expect(heard).toEqual(['a1', null, null]);
    expect(store.getStudentProfile()).toBeNull();
    expect(store.getTokens()).toEqual({ accessToken: 'a2', refreshToken: 'r2' });
  });
});

describe('token lifetime', () => {
  it.each([
    { name: '61 s left', token: token(NOW / 1000 + 61), lifetime: 61_000, fresh: true },
    { name: 'exactly 60 s left', token: token(NOW / 1000 + 60), lifetime: 60_000, fresh: false },
    { name: 'expired', token: token(NOW / 1000 - 5), lifetime: -5_000, fresh: false },
    { name: 'two parts', token: `${part({ alg: 'x' })}.${part({ exp: NOW / 1000 + 999 })}`, lifetime: 0, fresh: false },
    { name: 'payload not JSON', token: 'aaa.bm90LWpzb24.ccc', lifetime: 0, fresh: false },
    { name: 'exp not a number', token: token('soon'), lifetime: 0, fresh: false },
    { name: 'no token', token: null, lifetime: 0, fresh: false },
  ])('$name', ({ token: value, lifetime, fresh }) => {
    expect(tokenLifetimeMs(value, NOW)).toBe(lifetime);
    expect(isFreshToken(value, NOW)).toBe(fresh);
  });
});

describe('profiles', () => {
  const teacher = {
    SchoolName: '토반타초',
    UserName: '김선생',
    AvatarSource: 'a.png',
    teacherSubject: '과학',
    teacherIntro: '',
    schoolId: '9',
  };
  const student = {
    SchoolName: '토반타초',
    UserName: '이학생',
    AvatarSource: '',
    studentGrade: 5,
    studentClass: 1,
    studentNumber: 7,
    schoolId: '9',
    schoolCode: '7010057',
    sessionKey: 'ss_1',
    deviceId: 'd1',
  };
  const special = {
    accountKind: 'special_room',
    accountId: 'sr-1',
    UserName: '과학실 기기',
    roomName: '과학실',
    enteredName: '홍길동',
    sessionKey: 'ss_2',
    deviceId: 'd2',
  };
  const whiteboard = {
    receiverKind: 'whiteboard',
    SchoolName: '토반타초',
    UserName: '칠판',
    schoolId: '9',
    schoolCode: '7010057',
    deviceId: 'wb',
  };

  it('recognises each kind of account', () => {
    const kinds = (profile: Record<string, unknown>) =>
      [isTeacherProfile, isStudentProfile, isSpecialRoomAccount, isWhiteboardProfile, isBrowserReceiverProfile].map(
        (is) => is(profile),
      );
    expect(kinds(teacher)).toEqual([true, false, false, false, false]);
    expect(kinds(student)).toEqual([false, true, false, false, false]);
    expect(kinds({ ...special, studentGrade: 1, studentClass: 1, studentNumber: 1 })).toEqual([
      false,
      false,
      true,
      false,
      false,
    ]);
    expect(kinds(whiteboard)).toEqual([false, false, false, true, false]);
    expect(kinds({ receiverKind: 'browser', UserName: '수신기' })).toEqual([false, false, false, false, true]);
  });

  it('builds the socket profile of each kind', () => {
    expect(buildSocketProfile(teacher, 'teacher')).toEqual({
      type: 'teacher',
      schoolName: '토반타초',
      userName: '김선생',
      avatarUrl: 'a.png',
      accountKind: undefined,
      teacherSubject: '과학',
      teacherIntro: '',
      schoolId: '9',
    });
    expect(buildSocketProfile(student, 'student')).toMatchObject({
      type: 'student',
      studentNumber: '7',
      accountKind: 'student',
      sessionKey: 'ss_1',
      schoolCode: '7010057',
    });
    expect(buildSocketProfile(special, 'student')).toMatchObject({
      accountKind: 'special_room',
      displayName: '과학실 기기',
      specialRoomAccountId: 'sr-1',
      enteredName: '홍길동',
    });
    expect(buildSocketProfile(whiteboard, 'whiteboard')).toMatchObject({
      type: 'whiteboard',
      clientKind: 'whiteboard_receiver',
      displayName: '칠판',
      deviceId: 'wb',
    });
    expect(buildSocketProfile({ receiverKind: 'browser', UserName: '수신기' }, 'student')).toMatchObject({
      clientKind: 'browser_receiver',
      userName: '수신기',
    });
  });

  it('reads the service profile reply in its forms', () => {
    const expected = {
      ClientId: '4',
      SchoolName: '토반타초',
      UserName: '김선생',
      AvatarSource: '',
      teacherSubject: '',
      teacherIntro: '',
      schoolId: '9',
    };
    const body = { UserID: 4, school_id: 9, SchoolName: '토반타초', UserName: '김선생' };
    expect(teacherProfileOfReply(body)).toEqual(expected);
    expect(teacherProfileOfReply(JSON.stringify({ profile: body }))).toEqual(expected);
    expect(teacherProfileOfReply({ success: true, data: { profile: { ...body, SchoolID: 9 } } })).toEqual(expected);
    expect(teacherProfileOfReply('not json').ClientId).toBe('0');
  });
});

describe('account replies', () => {
  it.each([
    { shape: 'camel', reply: { accessToken: 'a', refreshToken: 'r' } },
    { shape: 'snake', reply: { access_token: 'a', refresh_token: 'r' } },
    { shape: 'nested', reply: { access_token: { accessToken: 'a' }, refreshToken: 'r' } },
    { shape: 'wrapped', reply: { success: true, data: { accessToken: 'a', refreshToken: 'r' } } },
  ])('reads the $shape token pair', ({ reply }) => {
    expect(tokensOfReply(reply)).toEqual({ accessToken: 'a', refreshToken: 'r' });
  });

  it('names what is wrong with a reply', () => {
    expect(() => tokensOfReply('text')).toThrow(ACCOUNT_TEXTS.badReply);
    expect(() => tokensOfReply({ accessToken: 'a' })).toThrow(ACCOUNT_TEXTS.badToken);
  });

  it('maps profile fields for set-profile, leaving out empty ones', () => {
    expect(
      setProfileBody({ UserName: '김선생', teacherIntro: '', schoolId: 9, AvatarSource: null, other: 'x' }),
    ).toEqual({
      user_name: '김선생',
      school_id: 9,
    });
    expect(() => setProfileBody({ UserName: '', SchoolName: null })).toThrow(ACCOUNT_TEXTS.noFields);
  });
});
