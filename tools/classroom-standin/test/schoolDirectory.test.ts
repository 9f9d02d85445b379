import { describe, expect, it } from 'vitest';
import { MAX_WRONG_CODES, DEMO_REGISTRATION_CODE, SECOND_SCHOOL } from '../src/schoolDirectory.js';
import { call, ManualClock, standinWith } from './helpers.js';

const KEY = 'Key=k&Type=json';

describe('school directory', () => {
  it('answers the open API search with the demo schools and the rows a client drops', async () => {
    const standin = await standinWith({ clock: new ManualClock() });
    const hits = await call(standin, 'GET', `/hub/schoolInfo?${KEY}&pSize=20&SCHUL_NM=${encodeURIComponent('토반타')}`);
    const rows = hits.body.schoolInfo[1].row as Record<string, string>[];
    expect(rows.map((row) => row.SCHUL_NM)).toEqual([
      '토반타초등학교',
      '토반타중학교',
      '토반타한국학교',
      '토반타분교',
      '토반타공동실습소',
    ]);
    const none = await call(standin, 'GET', `/hub/schoolInfo?${KEY}&SCHUL_NM=nothing`);
    expect(none.body.RESULT.CODE).toBe('INFO-200');
    const keyless = await call(standin, 'GET', `/hub/schoolInfo?SCHUL_NM=x`);
    expect(keyless.body.RESULT.CODE).toBe('ERROR-290');
  });

  it('has no classes for the second school in the current school year, only in the previous one', async () => {
    const standin = await standinWith({ clock: new ManualClock(Date.UTC(2026, 2, 10)) });
    const path = (year: number) =>
      `/hub/classInfo?${KEY}&ATPT_OFCDC_SC_CODE=B10&SD_SCHUL_CODE=${SECOND_SCHOOL.code}&AY=${year}`;
    expect((await call(standin, 'GET', path(2026))).body.RESULT.CODE).toBe('INFO-200');
    const last = (await call(standin, 'GET', path(2025))).body.classInfo[1].row as Record<string, string>[];
    expect(last.map((row) => row.CLASS_NM)).toEqual(['1', '10', '2']);
  });

  it('lists and describes the test school', async () => {
    const standin = await standinWith();
    const found = await call(standin, 'GET', `/api/v1/license/test-schools/search?q=${encodeURIComponent('!테스트')}`);
    expect(found.body.data.schools).toEqual([expect.objectContaining({ schoolId: '9001', name: '테스트학교' })]);
    const info = await call(standin, 'GET', '/api/v1/license/test-schools/9001/class-info');
    expect(info.body).toMatchObject({
      success: true,
      data: { school: { name: '테스트학교' }, classInfo: { '1': [{ CLASS_NM: '1' }] } },
    });
  });

  it('registers a device with the code and locks it out after five wrong codes', async () => {
    const standin = await standinWith();
    const check = (device: string) =>
      call(
        standin,
        'GET',
        `/api/v1/license/student/device/check?neisOfficeCode=B10&neisSchoolCode=${SECOND_SCHOOL.code}&deviceId=${device}`,
      );
    const verify = (device: string, code: string) =>
      call(
        standin,
        'POST',
        '/api/v1/license/student/device/verify-code',
        {
          neis_office_code: 'B10',
          neis_school_code: SECOND_SCHOOL.code,
          registration_code: code,
          device_id: device,
        },
        { 'X-Device-Id': device },
      );
    expect((await check('d1')).body.data.needsRegistration).toBe(true);
    expect((await verify('d1', DEMO_REGISTRATION_CODE)).status).toBe(200);
    expect((await check('d1')).body.data.needsRegistration).toBe(false);
    for (let i = 0; i < MAX_WRONG_CODES; i++) expect((await verify('d2', 'WRONG')).status).toBe(403);
    const locked = await verify('d2', DEMO_REGISTRATION_CODE);
    expect(locked.status).toBe(429);
    expect(locked.body.message).toBe('너무 많은 시도입니다. 잠시 후 다시 시도해주세요');
  });
});
