// The username under which a sign-in is stored, the completeness of recorded sessions, and the host of a site.
import { describe, expect, it } from 'vitest';
import { credentialDomainOf, extractDomain } from './credentialDomain';
import {
  actionSessionUsername,
  isCompleteSession,
  multiStepUsername,
  sealableSession,
  type RecordedAction,
  type RecordedSession,
} from './usernames';

const NOW = 1_767_000_000_000;

describe('multi-step usernames', () => {
  it.each([
    ['school, grade, class and number', { school: '토반타초', grade: 5, class: '2', number: '7' }, '토반타초_5_2_7'],
    ['fallback keys, blanks skipped', { dropdown_0_text: 'A초', grade_text: ' ', clsStdnSeq: '12' }, 'A초_12'],
    ['selectedSchool before school_text', { selectedSchool: 'S', school_text: 'T' }, 'S'],
    ['a long school part is cut to 200', { school: 'x'.repeat(250) }, 'x'.repeat(200)],
    ['the user id', { loginId: 'kim01', password: 'pw' }, 'kim01'],
    ['the name', { name_text: '김하나', password: 'pw' }, '김하나'],
    ['the first other text field, cut to 100', { password: 'pw', a_text: 'x', code: 'c'.repeat(150) }, 'c'.repeat(100)],
    ['nothing usable', { password: 'pw', captcha_text: 'x' }, `user_${NOW.toString(36)}`],
  ])('%s', (_, fields, expected) => {
    expect(multiStepUsername(fields, NOW)).toBe(expected);
  });
});

const input = (value: string, targetInfo: Record<string, unknown> = {}, valueType = 'literal'): RecordedAction => ({
  type: 'input',
  value,
  valueType,
  targetInfo: { tagName: 'INPUT', ...targetInfo },
});
const password = (value = 'secret-pw') => input(value, { type: 'password' }, 'password');
const session = (actions: RecordedAction[], extra: Partial<RecordedSession> = {}): RecordedSession => ({
  schemaVersion: 2,
  actions,
  ...extra,
});
const hiLearning = (overrides: Record<string, unknown> = {}) => ({
  adapter: 'hi-learning',
  adapterData: {
    school: { code: 'B100', name: '토반타초' },
    grade: { value: '5', text: '5학년' },
    class: { value: '2', text: '2반' },
    number: { value: '7', text: '7번' },
    ...overrides,
  },
});

describe('recorded sessions', () => {
  it.each([
    ['password and a user name', session([input('kim'), password()]), true],
    ['no password action', session([input('kim'), input('lee')]), false],
    ['an empty password', session([input('kim'), password('')]), false],
    ['a password alone', session([password()]), false],
    ['the school adapter, complete', session([password()], hiLearning()), true],
    ['the school adapter without a class text', session([password()], hiLearning({ class: { text: ' ' } })), false],
    ['an older schema is not checked', { schemaVersion: 1, actions: [] }, true],
  ])('%s: complete is %s', (_, recorded, complete) => {
    expect(isCompleteSession(recorded)).toBe(complete);
  });

  it.each([
    ['username beats email', [input('a@x', { type: 'email' }), input('kim', { autocomplete: 'username' })], 'kim'],
    [
      'email beats a login label',
      [input('id1', { labelText: '로그인 아이디' }), input('a@x', { type: 'email' })],
      'a@x',
    ],
    ['words in the labels', [input('x1', { name: 'q' }), input('kim', { ariaLabel: 'Account' })], 'kim'],
    [
      'a phone field beats an unknown one',
      [input('x1', { name: 'q' }), input('010', { placeholder: '전화번호' })],
      '010',
    ],
    ['ties go to the first', [input('first', { name: 'userid' }), input('second', { id: 'login' })], 'first'],
  ])('%s', (_, actions, expected) => {
    expect(actionSessionUsername(session([...actions, password()]), 'www.site.kr', NOW)).toBe(expected);
  });

  it('names the school adapter by school, grade, class and number, and a session without inputs by its host', () => {
    expect(actionSessionUsername(session([password()], hiLearning()), 'h.kr', NOW)).toBe('토반타초 5학년 2반 7번');
    expect(actionSessionUsername(session([password()]), 'www.site.kr', NOW)).toBe(
      `action_v2_form_www_site_kr_${NOW.toString(36)}`,
    );
  });

  it('moves the first password into __password__ of a copy and leaves the original alone', () => {
    const original = session([input('kim'), password('pw-1'), password('pw-2')]);
    const sealed = sealableSession(original);
    expect(sealed.__password__).toBe('pw-1');
    expect(sealed.actions!.map((a) => a.value)).toEqual(['kim', '', 'pw-2']);
    expect(original.actions![1].value).toBe('pw-1');
  });
});

describe('extractDomain', () => {
  it.each([
    ['https://www.school.kr/login?x=1', 'www.school.kr'],
    ['http://portal.example:8080/#a', 'portal.example'],
    ['www.school.kr/login', 'school.kr'],
    ['school.kr:443?x', 'school.kr'],
    ['//odd path', ''],
  ])('%s → %s', (url, host) => {
    expect(extractDomain(url)).toBe(host);
  });
});

describe('credentialDomainOf', () => {
  // An https site on its default port keeps the bare host its sign-ins were always saved under; the same host over
  // http or on another port is another site.
  it.each([
    ['https://School.kr/login', 'school.kr'],
    ['https://school.kr:443/login', 'school.kr'],
    ['http://school.kr/login', 'http://school.kr'],
    ['https://school.kr:8443/', 'https://school.kr:8443'],
    ['http://school.kr:8080/x', 'http://school.kr:8080'],
    ['school.kr/login', 'school.kr'],
  ])('%s → %s', (url, key) => {
    expect(credentialDomainOf(url)).toBe(key);
  });
});
