import { describe, expect, it } from 'vitest';
import type { FavoriteUrl, SharedUrl } from '../../../../services/sharedLinks/sharedUrlService';
import {
  DEFAULT_OPTIONS,
  looksLikeAddress,
  offeredLinks,
  ownOpen,
  shareRequest,
  studentOpen,
  typedLink,
  type LinkOptions,
} from './linkRules';

const teacherConfig = {
  enabled: true,
  loginPageUrl: 'https://portal.example/login',
  username: 'teacher',
  password: 'teacher-secret',
  homePageUrl: 'https://portal.example/home',
  timing: { delayMs: 1 },
  formSelectors: { username: '#id' },
};
const studentConfig = { ...teacherConfig, username: 'student', password: 'student-secret' };
const portal: SharedUrl = {
  id: 2,
  url: 'https://portal.example/',
  name: '포털',
  type: 'auto_login',
  autoLoginConfig: { teacherConfig, studentConfig },
};
const plain: SharedUrl = { id: 1, url: 'https://learn.example', name: '학습', type: 'normal' };
const fav = (id: number, url: string, sharedUrlId: number | null = null): FavoriteUrl => ({
  id,
  url,
  name: `fav ${id}`,
  sharedUrlId,
});
const options = (patch: Partial<LinkOptions> = {}) => ({ ...DEFAULT_OPTIONS, ...patch });

describe('the offered links', () => {
  it.each([
    ['a trailing "/"', 'https://portal.example'],
    ['letter case', 'HTTPS://PORTAL.EXAMPLE/'],
  ])('shows a favourite differing only by %s as the catalogue entry with its sign-in settings', (_, url) => {
    const offered = offeredLinks([plain, portal], [fav(9, url)]);
    expect(offered).toEqual([portal]);
    expect(offered[0].autoLoginConfig?.teacherConfig?.enabled).toBe(true);
  });

  it('lists matched catalogue entries in catalogue order, then the other favourites as plain links', () => {
    const offered = offeredLinks([plain, portal], [fav(5, 'http://127.0.0.1:8080/'), fav(6, 'x', 1), fav(7, 'y', 2)]);
    expect(offered.map((l) => [l.id, l.type])).toEqual([
      [1, 'normal'],
      [2, 'auto_login'],
      [-5, 'normal'],
    ]);
    expect(offeredLinks([plain, portal], [])).toEqual([]);
  });
});

describe('typed addresses', () => {
  it.each([
    ['192.168.0.10:8080/page', { ok: true, url: 'http://192.168.0.10:8080/page' }],
    ['school.example.com', { ok: true, url: 'https://school.example.com' }],
    ['학교.한국', { ok: true, url: 'https://학교.한국' }],
    ['https://example.com', { ok: true, url: 'https://example.com' }],
    ['10.0.0.256', { ok: false, error: '올바른 URL 형식이 아닙니다' }],
    ['example.com:65536', { ok: false, error: '올바른 URL 형식이 아닙니다' }],
    ['  ', { ok: false, error: 'URL을 입력해주세요' }],
  ])('%j becomes %j', (input, expected) => {
    expect(typedLink(input)).toEqual(expected);
  });

  it.each([
    ['example.com', true],
    ['http://x', true],
    ['수학 자료', false],
    ['hello', false],
  ])('Enter acts on %j: %s', (input, expected) => {
    expect(looksLikeAddress(input)).toBe(expected);
  });
});

describe('what goes to the students', () => {
  it('omits the target list when as many students are chosen as the panel lists', () => {
    expect(shareRequest(plain, options(), ['a', 'b', 'c'], 3).options.targetStudents).toBeUndefined();
    expect(shareRequest(plain, options(), ['a', 'b'], 3).options.targetStudents).toEqual(['a', 'b']);
  });

  it.each([
    ['the in-app browser with sign-in', options(), { studentConfig }],
    ['the system browser', options({ browserType: 'default' }), undefined],
    ['sign-in switched off', options({ signIn: false }), undefined],
  ])('with %s sends only the student sign-in settings, if any', (_, chosen, expected) => {
    const request = shareRequest(portal, chosen, ['a'], 3);
    expect(request.options.autoLoginConfig).toEqual(expected);
    expect(JSON.stringify(request)).not.toContain('teacherConfig');
    expect(JSON.stringify(request)).not.toContain('teacher-secret');
  });

  it('sends typed links with id 0 and favourites outside the catalogue as plain links', () => {
    expect(shareRequest({ ...plain, id: 0 }, options(), ['a'], 1)).toMatchObject({ sharedUrlId: 0, type: 'normal' });
    expect(shareRequest({ ...plain, id: -5 }, options(), ['a'], 1).sharedUrlId).toBe(0);
  });
});

describe('opening a link', () => {
  it('opens on the teacher screen in the system browser without sign-in, or in-app with the teacher settings', () => {
    expect(ownOpen(portal, options({ browserType: 'default' }))).toEqual({ kind: 'external', url: portal.url });
    expect(ownOpen(portal, options())).toMatchObject({
      kind: 'inapp',
      signIn: { loginPageUrl: teacherConfig.loginPageUrl, username: 'teacher', homePageUrl: teacherConfig.homePageUrl },
    });
    expect(ownOpen(portal, options({ signIn: false }))).toEqual({ kind: 'inapp', url: portal.url, name: '포털' });
  });

  it.each([
    ['"default" without sign-in', { browserType: 'default' }, 'external'],
    ['"default" with student sign-in', { browserType: 'default', autoLoginConfig: { studentConfig } }, 'inapp'],
    ['"inapp"', { browserType: 'inapp' }, 'inapp'],
    ['no browser type', {}, 'inapp'],
  ])('opens %s on a student machine %s', (_, patch, kind) => {
    const entry = { sharedUrlId: 1, url: 'https://a.example', name: 'a', type: 'auto_login', ...patch };
    expect(
      studentOpen({ autoLoginConfig: undefined, smartLoginConfig: undefined, browserType: undefined, ...entry })?.kind,
    ).toBe(kind);
  });

  it('refuses addresses other than http and https on a student machine', () => {
    const entry = { sharedUrlId: 1, name: 'x', type: 'normal', autoLoginConfig: null, smartLoginConfig: null };
    expect(studentOpen({ ...entry, url: 'file:///etc/passwd', browserType: 'default' })).toBeNull();
    expect(studentOpen({ ...entry, url: 'javascript:alert(1)', browserType: 'inapp' })).toBeNull();
  });
});
