import { describe, expect, it } from 'vitest';
import { HttpError } from '../../services/http/client';
import { classOptions } from './classLabels';
import { createDeviceRegistrationService, REGISTRATION_NETWORK_ERROR } from './deviceRegistration';
import { dayOf, expiryMoment, pickDay } from './loginExpiry';
import type { AuthHttp, ClientName } from './schoolInfoHttp';
import { currentSchoolYear } from './schoolYear';
import { keepSchoolRow, loadSchoolClasses, searchSchools, fetchTestSchoolClassInfo, SCHOOL_TEXTS } from './schools';

type Reply = unknown | Error;
interface Call {
  client: ClientName;
  method: 'GET' | 'POST';
  path: string;
  params?: Record<string, unknown>;
  body?: unknown;
  headers?: Record<string, unknown>;
}

// Answers by "client path", in order when a list is given; records every call.
function fakeHttp(replies: Record<string, Reply | Reply[]>) {
  const calls: Call[] = [];
  const answer = async (call: Call) => {
    calls.push(call);
    const entry = replies[`${call.client} ${call.path}`];
    const reply = Array.isArray(entry) ? entry.shift() : entry;
    if (reply instanceof Error) throw reply;
    if (reply === undefined) throw new Error(`unexpected ${call.client} ${call.path}`);
    return reply;
  };
  const http: AuthHttp = {
    get: (client, path, params) => answer({ client, method: 'GET', path, params }) as never,
    post: (client, path, body, headers) =>
      answer({ client, method: 'POST', path, body, headers: headers ?? {} }) as never,
  };
  return { http, calls };
}

const schoolRow = (name: string, extra: Record<string, unknown> = {}) => ({
  ATPT_OFCDC_SC_CODE: 'B10',
  SD_SCHUL_CODE: '7010000',
  SCHUL_NM: name,
  SCHUL_KND_SC_NM: '고등학교',
  ORG_RDNMA: '서울특별시 중구',
  ORG_RDNDA: '1길',
  ...extra,
});
const infoAnswer = (rows: unknown[]) => ({ schoolInfo: [{ head: [] }, { row: rows }] });
const classAnswer = (rows: unknown[]) => ({ classInfo: [{ head: [] }, { row: rows }] });
const noData = { RESULT: { CODE: 'INFO-200', MESSAGE: '해당하는 데이터가 없습니다.' } };
const testSchools = (schools: unknown[]) => ({ success: true, data: { schools } });
const MARCH = new Date(2026, 2, 10);

describe('school search', () => {
  it('sends nothing for a query of punctuation', async () => {
    const { http, calls } = fakeHttp({});
    expect(await searchSchools(http, '!@#  ~', MARCH)).toEqual([]);
    expect(calls).toEqual([]);
  });

  it('asks the open API with the cleaned query and the configured key, and maps the hits', async () => {
    const { http, calls } = fakeHttp({ 'neis /hub/schoolInfo': infoAnswer([schoolRow('한빛고')]) });
    const hits = await searchSchools(http, ' 한빛-고 ', MARCH);
    expect(calls[0].params).toEqual({
      Key: '9c1e7b3f0d2a8e6c4f1b9d3a7e0c5f28',
      Type: 'json',
      pSize: 20,
      SCHUL_NM: '한빛고',
    });
    expect(hits).toEqual([
      expect.objectContaining({
        ATPT_OFCDC_SC_CODE: 'B10',
        SD_SCHUL_CODE: '7010000',
        name: '한빛고',
        address: '서울특별시 중구 1길',
        source: 'neis',
      }),
    ]);
  });

  it('treats INFO-200 as no hits and fails with any other result message', async () => {
    expect(await searchSchools(fakeHttp({ 'neis /hub/schoolInfo': noData }).http, '한빛', MARCH)).toEqual([]);
    const failing = fakeHttp({
      'neis /hub/schoolInfo': { RESULT: { CODE: 'ERROR-290', MESSAGE: '인증키가 유효하지 않습니다.' } },
    });
    await expect(searchSchools(failing.http, '한빛', MARCH)).rejects.toThrow('인증키가 유효하지 않습니다.');
  });

  it.each([
    ['a school of office V10', { ATPT_OFCDC_SC_CODE: 'V10' }, false],
    ['a six-digit school code', { SD_SCHUL_CODE: '701000' }, false],
    ['an eight-digit school code', { SD_SCHUL_CODE: '70100001' }, false],
    ['공동실습소', { SCHUL_KND_SC_NM: '공동실습소' }, false],
    ['재외한국학교(초)', { SCHUL_KND_SC_NM: '재외한국학교(초)' }, false],
    ['재외한국학교(중)', { SCHUL_KND_SC_NM: '재외한국학교(중)' }, false],
    ['재외한국학교(고)', { SCHUL_KND_SC_NM: '재외한국학교(고)' }, false],
    ['an empty kind', { SCHUL_KND_SC_NM: '' }, false],
    ['an ordinary high school', {}, true],
  ])('row filter: %s', (_name, change, kept) => {
    expect(keepSchoolRow(schoolRow('학교', change))).toBe(kept);
  });

  it('keeps at most ten rows', async () => {
    const rows = Array.from({ length: 11 }, (_, index) => schoolRow(`학교${index}`));
    const hits = await searchSchools(fakeHttp({ 'neis /hub/schoolInfo': infoAnswer(rows) }).http, '학교', MARCH);
    expect(hits.map((hit) => hit.name)).toEqual(rows.slice(0, 10).map((row) => row.SCHUL_NM));
  });

  describe('"!" queries', () => {
    const testSchool = {
      school_id: 't-1',
      school_code: 'TST0001',
      name: '테스트고',
      class_info: { '1': [{ CLASS_NM: '1' }] },
    };

    it('lists the open API hits first, then the test schools, and sends the test search the query as typed', async () => {
      const { http, calls } = fakeHttp({
        'neis /hub/schoolInfo': infoAnswer([schoolRow('테스트고등학교')]),
        'license /test-schools/search': testSchools([testSchool, { schoolId: 't-2', schoolCode: 'TST0002', AY: 2025 }]),
      });
      const hits = await searchSchools(http, '!테스트', MARCH);
      expect(hits.map((hit) => hit.source)).toEqual(['neis', 'test_school', 'test_school']);
      expect(calls.find((call) => call.client === 'license')?.params).toEqual({ q: '!테스트' });
      expect(calls.find((call) => call.client === 'neis')?.params?.SCHUL_NM).toBe('테스트');
      // Both key spellings, and the defaults.
      expect(hits[1]).toMatchObject({
        ATPT_OFCDC_SC_CODE: '__test__',
        schoolId: 't-1',
        school_id: 't-1',
        name: '테스트고',
        address: '테스트 학교',
        AY: 2026,
      });
      expect(hits[1].classInfo).toEqual({ '1': [{ CLASS_NM: '1' }] });
      expect(hits[2]).toMatchObject({ schoolId: 't-2', SD_SCHUL_CODE: 'TST0002', name: '', AY: 2025 });
    });

    it('shows the test schools when the open API fails', async () => {
      const { http } = fakeHttp({
        'neis /hub/schoolInfo': new Error('timeout'),
        'license /test-schools/search': testSchools([testSchool]),
      });
      expect((await searchSchools(http, '!테스트', MARCH)).map((hit) => hit.name)).toEqual(['테스트고']);
    });

    it('fails when the open API fails and there are no test schools', async () => {
      const { http } = fakeHttp({
        'neis /hub/schoolInfo': new Error('timeout'),
        'license /test-schools/search': testSchools([]),
      });
      await expect(searchSchools(http, '!테스트', MARCH)).rejects.toThrow('timeout');
    });

    it('fails the whole search when the test-school search fails', async () => {
      for (const reply of [new Error('down'), { success: false }, { success: true, data: {} }]) {
        const { http } = fakeHttp({
          'neis /hub/schoolInfo': infoAnswer([schoolRow('학교')]),
          'license /test-schools/search': reply,
        });
        await expect(searchSchools(http, '!테스트', MARCH)).rejects.toThrow(
          reply instanceof Error ? 'down' : SCHOOL_TEXTS.testSearchFailed,
        );
      }
    });
  });
});

describe('class loading', () => {
  it('falls back to the previous year when the current one has no classes', async () => {
    const { http, calls } = fakeHttp({
      'neis /hub/classInfo': [noData, classAnswer([{ GRADE: '1', CLASS_NM: '1', DDDEP_NM: 'null', ORD_SC_NM: null }])],
    });
    const loaded = await loadSchoolClasses(http, 'B10', '7010000', MARCH);
    expect(calls.map((call) => call.params?.AY)).toEqual([2026, 2025]);
    expect(calls[0].params).toMatchObject({
      Key: '9c1e7b3f0d2a8e6c4f1b9d3a7e0c5f28',
      Type: 'json',
      ATPT_OFCDC_SC_CODE: 'B10',
      SD_SCHUL_CODE: '7010000',
    });
    expect(loaded).toEqual({ year: 2025, classInfo: { '1': [{ CLASS_NM: '1', DDDEP_NM: null, ORD_SC_NM: null }] } });
  });

  it('groups by grade and sorts classes by number', async () => {
    const rows = ['10', '2', '가', '1'].map((name) => ({
      GRADE: '2',
      CLASS_NM: name,
      DDDEP_NM: '',
      ORD_SC_NM: '일반계',
    }));
    const { http } = fakeHttp({ 'neis /hub/classInfo': classAnswer(rows) });
    const loaded = await loadSchoolClasses(http, 'B10', '7010000', MARCH);
    expect(loaded.year).toBe(2026);
    expect(loaded.classInfo['2'].map((entry) => entry.CLASS_NM)).toEqual(['가', '1', '2', '10']);
  });

  it('fails on a malformed answer and on an error result', async () => {
    await expect(
      loadSchoolClasses(fakeHttp({ 'neis /hub/classInfo': { classInfo: [{}] } }).http, 'B10', '7010000', MARCH),
    ).rejects.toThrow(SCHOOL_TEXTS.classInfoMalformed);
    await expect(
      loadSchoolClasses(
        fakeHttp({ 'neis /hub/classInfo': { RESULT: { CODE: 'ERROR-300', MESSAGE: '필수 값 누락' } } }).http,
        'B10',
        '7010000',
        MARCH,
      ),
    ).rejects.toThrow('필수 값 누락');
  });

  it('reads test-school class information with its fallbacks', async () => {
    const { http, calls } = fakeHttp({
      'license /test-schools/t-9/class-info': [
        { success: true, data: { school: { school_year: 2024, name: '테스트고' }, class_info: { '1': [] } } },
        { success: true, data: {} },
        { success: false },
      ],
    });
    const info = await fetchTestSchoolClassInfo(http, 't-9', MARCH);
    expect(info).toMatchObject({ year: 2024, info: { '1': [] }, school: { schoolId: 't-9', name: '테스트고' } });
    expect(calls[0].path).toBe('/test-schools/t-9/class-info');
    await expect(fetchTestSchoolClassInfo(http, 't-9', MARCH)).rejects.toThrow(SCHOOL_TEXTS.testIdentityMissing);
    await expect(fetchTestSchoolClassInfo(http, 't-9', MARCH)).rejects.toThrow(SCHOOL_TEXTS.testClassInfoFailed);
  });
});

describe('the school year', () => {
  it.each([
    [new Date(2026, 1, 28, 23, 59), 2025],
    [new Date(2026, 2, 1, 0, 0), 2026],
    [new Date(2026, 0, 1), 2025],
    [new Date(2026, 11, 31), 2026],
  ])('on %s is %i', (now, year) => expect(currentSchoolYear(now)).toBe(year));
});

describe('class labels', () => {
  const entry = (CLASS_NM: string, DDDEP_NM: string | null = null, ORD_SC_NM: string | null = null) => ({
    CLASS_NM,
    DDDEP_NM,
    ORD_SC_NM,
  });
  it.each([
    ['a unique name shows as it is', [entry('1', '기계과', '공업계')], ['1']],
    [
      'told apart by department',
      [entry('1', '기계과', '공업계'), entry('1', '전자과', '공업계')],
      ['기계과 1', '전자과 1'],
    ],
    ['told apart by track', [entry('1', '공통', '인문계'), entry('1', '공통', '자연계')], ['인문계 1', '자연계 1']],
    [
      'both vary, neither alone tells them apart',
      [entry('1', '기계과', '공업계'), entry('1', '기계과', '상업계'), entry('1', '전자과', '공업계')],
      ['기계과 · 공업계 1', '기계과 · 상업계 1', '전자과 · 공업계 1'],
    ],
    [
      'an empty department',
      [entry('1', ' null ', '공업계'), entry('1', '전자과', '공업계')],
      ['학과 미지정 1', '전자과 1'],
    ],
    ['an empty track', [entry('1', null, '인문계'), entry('1', null, ' ')], ['인문계 1', '계열 미지정 1']],
    [
      'duplicates and nameless entries dropped',
      [entry('2', 'a', 'b'), entry(' 2 ', 'a ', 'b'), entry('', 'a', 'b'), entry('null')],
      ['2'],
    ],
  ])('%s', (_name, entries, labels) => {
    expect(classOptions(entries).map((option) => option.label)).toEqual(labels);
  });
});

describe('login expiry picker', () => {
  it('moves 31 January to the last day of February and ends the day at 23:59:59.999 local time', () => {
    expect(pickDay({ year: 2026, month: 1, day: 31 }, { month: 2 })).toEqual({ year: 2026, month: 2, day: 28 });
    expect(pickDay({ year: 2028, month: 1, day: 31 }, { month: 2 })).toEqual({ year: 2028, month: 2, day: 29 });
    const moment = expiryMoment({ year: 2026, month: 2, day: 28 });
    expect([moment.getHours(), moment.getMinutes(), moment.getSeconds(), moment.getMilliseconds()]).toEqual([
      23, 59, 59, 999,
    ]);
    expect(dayOf(moment)).toEqual({ year: 2026, month: 2, day: 28 });
  });
});

describe('DeviceRegistrationService', () => {
  const failure = (status: number | null, message?: string) =>
    new HttpError(
      'failed',
      { url: '/student/device/verify-code' },
      status === null
        ? {}
        : {
            response: { status, data: { success: false, message }, statusText: '', headers: {}, config: { url: '' } },
          },
    );

  it('asks the service only with both codes or a school id, and reads false from anything else', async () => {
    const { http, calls } = fakeHttp({
      'license /student/device/check': [{ data: { needsRegistration: true } }, {}, new Error('down')],
    });
    const service = createDeviceRegistrationService(http, () => 'dev-1');
    expect(await service.needsRegistration('B10', '', null)).toBe(false);
    expect(calls).toEqual([]);
    expect(await service.needsRegistration('B10', '7010000', null)).toBe(true);
    expect(calls[0].params).toEqual({
      neisOfficeCode: 'B10',
      neisSchoolCode: '7010000',
      schoolId: null,
      deviceId: 'dev-1',
    });
    expect(await service.needsRegistration(null, null, 't-1')).toBe(false);
    expect(await service.needsRegistration(null, null, 't-1')).toBe(false);
  });

  it('sends the code with the device id header and maps 429, 403 and other failures', async () => {
    const { http, calls } = fakeHttp({
      'license /student/device/verify-code': [
        { success: true },
        failure(429, '잠시 후 다시'),
        failure(403, '코드가 만료되었습니다'),
        failure(500, 'boom'),
        failure(null),
      ],
    });
    const service = createDeviceRegistrationService(http, () => 'dev-1');
    expect((await service.verifyCode('B10', '7010000', 'ABCD', null)).success).toBe(true);
    expect(calls[0]).toMatchObject({
      method: 'POST',
      body: {
        neis_office_code: 'B10',
        neis_school_code: '7010000',
        school_id: null,
        registration_code: 'ABCD',
        device_id: 'dev-1',
      },
      headers: { 'X-Device-Id': 'dev-1' },
    });
    expect(await service.verifyCode('B10', '7010000', 'ABCD')).toEqual({
      success: false,
      isRateLimit: true,
      message: '잠시 후 다시',
    });
    expect(await service.verifyCode('B10', '7010000', 'ABCD')).toEqual({
      success: false,
      message: '코드가 만료되었습니다',
    });
    expect(await service.verifyCode('B10', '7010000', 'ABCD')).toEqual({
      success: false,
      message: REGISTRATION_NETWORK_ERROR,
    });
    expect(await service.verifyCode('B10', '7010000', 'ABCD')).toEqual({
      success: false,
      message: REGISTRATION_NETWORK_ERROR,
    });
  });
});
