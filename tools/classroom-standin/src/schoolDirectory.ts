// The school-information open API as the stand-in answers it ("/hub/schoolInfo", "/hub/classInfo", outside
// "/api/v1"), the service's test-school directory and the device registration of schools that ask for a code.
// The directory is fixed demo data: the seeded demo school, a second school whose current school year has no
// classes yet, and rows that a client must drop (an overseas office, a six-digit code, a shared training centre).
import type { Clock } from './clock.js';
import { HttpFailure, ok } from './httpUtil.js';
import { DEMO_SCHOOL, TEST_SCHOOL } from './seed.js';
import type { Json } from './values.js';

export const REGISTRATION_CODE_VARIABLE = 'TOVANTA_STANDIN_REGISTRATION_CODE';
export const DEMO_REGISTRATION_CODE = 'TOVANTA1';
export const MAX_WRONG_CODES = 5;

interface DirectorySchool {
  office: string;
  code: string;
  name: string;
  kind: string;
  road: string;
  detail: string;
  // Classes of a school year: [grade, class name, department, track]; "null" as the open API writes it.
  classesOf(year: number, currentYear: number): [string, string, string, string][];
  needsRegistration?: boolean;
}

const demoClasses = (): [string, string, string, string][] => [
  ['5', '1', 'null', 'null'],
  ['5', '2', 'null', 'null'],
  ['6', '1', 'null', 'null'],
  ['6', '2', 'null', 'null'],
];

export const SECOND_SCHOOL = { office: 'B10', code: '7011002', name: '토반타중학교' };

const SCHOOLS: DirectorySchool[] = [
  {
    office: DEMO_SCHOOL.neisOfficeCode,
    code: DEMO_SCHOOL.neisSchoolCode,
    name: DEMO_SCHOOL.name,
    kind: '초등학교',
    road: '서울특별시 중구 토반타로 1',
    detail: '(토반동)',
    classesOf: demoClasses,
  },
  {
    ...SECOND_SCHOOL,
    kind: '중학교',
    road: '서울특별시 중구 토반타로 2',
    detail: '(토반동)',
    // Last year's classes only: the new school year has not been entered yet.
    classesOf: (year, currentYear) =>
      year < currentYear
        ? [
            ['1', '1', '', ''],
            ['1', '10', '', ''],
            ['1', '2', '', ''],
          ]
        : [],
    needsRegistration: true,
  },
  {
    office: 'V10',
    code: '7999001',
    name: '토반타한국학교',
    kind: '재외한국학교(초)',
    road: '해외',
    detail: '',
    classesOf: () => [],
  },
  {
    office: 'B10',
    code: '701100',
    name: '토반타분교',
    kind: '초등학교',
    road: '서울특별시',
    detail: '',
    classesOf: () => [],
  },
  {
    office: 'B10',
    code: '7011009',
    name: '토반타공동실습소',
    kind: '공동실습소',
    road: '서울특별시',
    detail: '',
    classesOf: () => [],
  },
];

const TEST_SCHOOL_CLASSES = { '1': [{ ORD_SC_NM: null, DDDEP_NM: null, CLASS_NM: '1' }] };

const noData = () => ({ RESULT: { CODE: 'INFO-200', MESSAGE: '해당하는 데이터가 없습니다.' } });
const table = (name: string, rows: Json[]) => ({
  [name]: [
    { head: [{ list_total_count: rows.length }, { RESULT: { CODE: 'INFO-000', MESSAGE: '정상 처리되었습니다.' } }] },
    { row: rows },
  ],
});

export function schoolYearAt(ms: number): number {
  const now = new Date(ms);
  return now.getMonth() < 2 ? now.getFullYear() - 1 : now.getFullYear();
}

export class SchoolDirectory {
  private readonly registered = new Set<string>();
  private readonly wrongCodes = new Map<string, number>();

  constructor(
    private readonly clock: Clock,
    private readonly registrationCode = process.env[REGISTRATION_CODE_VARIABLE] || DEMO_REGISTRATION_CODE,
  ) {}

  // The open API's two requests; null for any other path.
  openApi(pathname: string, query: URLSearchParams): Json | null {
    if (pathname !== '/hub/schoolInfo' && pathname !== '/hub/classInfo') return null;
    if (!query.get('Key')) return { RESULT: { CODE: 'ERROR-290', MESSAGE: '인증키가 유효하지 않습니다.' } };
    if (pathname === '/hub/schoolInfo') {
      const name = query.get('SCHUL_NM') ?? '';
      const rows = name ? SCHOOLS.filter((school) => school.name.includes(name)) : [];
      if (rows.length === 0) return noData();
      return table(
        'schoolInfo',
        rows.map((school) => ({
          ATPT_OFCDC_SC_CODE: school.office,
          SD_SCHUL_CODE: school.code,
          SCHUL_NM: school.name,
          SCHUL_KND_SC_NM: school.kind,
          ORG_RDNMA: school.road,
          ORG_RDNDA: school.detail,
        })),
      );
    }
    const school = SCHOOLS.find(
      (s) => s.office === query.get('ATPT_OFCDC_SC_CODE') && s.code === query.get('SD_SCHUL_CODE'),
    );
    const year = Number(query.get('AY'));
    const classes = school?.classesOf(year, schoolYearAt(this.clock.now())) ?? [];
    if (classes.length === 0) return noData();
    return table(
      'classInfo',
      classes.map(([grade, name, department, track]) => ({
        AY: String(year),
        GRADE: grade,
        CLASS_NM: name,
        DDDEP_NM: department,
        ORD_SC_NM: track,
      })),
    );
  }

  private testSchool(): Json {
    return {
      schoolId: String(TEST_SCHOOL.id),
      schoolCode: TEST_SCHOOL.neisSchoolCode,
      neis_office_code: TEST_SCHOOL.neisOfficeCode,
      name: TEST_SCHOOL.name,
      address: '테스트 학교',
      school_year: schoolYearAt(this.clock.now()),
      class_info: TEST_SCHOOL_CLASSES,
    };
  }

  searchTestSchools(query: string): Json {
    const cleaned = query.replace(/[^가-힣0-9a-zA-Z]/g, '');
    const schools = cleaned && TEST_SCHOOL.name.includes(cleaned) ? [this.testSchool()] : [];
    return ok({ schools });
  }

  testSchoolClassInfo(id: string): Json {
    if (id !== String(TEST_SCHOOL.id))
      throw new HttpFailure(404, 'TEST_SCHOOL_NOT_FOUND', '테스트 학교를 찾을 수 없습니다.');
    return ok({ school: this.testSchool(), classInfo: TEST_SCHOOL_CLASSES });
  }

  private requiresCode(office: string, code: string): boolean {
    return SCHOOLS.some((school) => school.office === office && school.code === code && school.needsRegistration);
  }

  checkDevice(query: URLSearchParams): Json {
    const office = query.get('neisOfficeCode') ?? '';
    const code = query.get('neisSchoolCode') ?? '';
    const device = query.get('deviceId') ?? '';
    const needsRegistration = this.requiresCode(office, code) && !this.registered.has(`${office}/${code}/${device}`);
    return ok({ needsRegistration });
  }

  // Five wrong codes from a device lock it out with 429.
  verifyCode(body: Json, deviceHeader: string | null): Json {
    const device = deviceHeader ?? String(body.device_id ?? '');
    if (!device) throw new HttpFailure(400, 'DEVICE_ID_REQUIRED', 'X-Device-Id is required');
    const wrong = this.wrongCodes.get(device) ?? 0;
    if (wrong >= MAX_WRONG_CODES)
      throw new HttpFailure(429, 'TOO_MANY_ATTEMPTS', '너무 많은 시도입니다. 잠시 후 다시 시도해주세요');
    if (body.registration_code !== this.registrationCode) {
      this.wrongCodes.set(device, wrong + 1);
      throw new HttpFailure(403, 'INVALID_REGISTRATION_CODE', '등록 코드가 일치하지 않습니다');
    }
    this.wrongCodes.delete(device);
    this.registered.add(`${String(body.neis_office_code ?? '')}/${String(body.neis_school_code ?? '')}/${device}`);
    return ok({ registered: true });
  }
}
