// School search and class information for the student sign-in: the school-information open API and the service's
// test schools. Every function reports failures by throwing an Error with the text the screen shows or logs.
import { currentSchoolYear } from './schoolYear';
import { schoolInfoServiceKey, type AuthHttp } from './schoolInfoHttp';

export interface ClassEntry {
  ORD_SC_NM: string | null;
  DDDEP_NM: string | null;
  CLASS_NM: string;
}

export type ClassInfo = Record<string, ClassEntry[]>;

export interface SelectedSchool {
  ATPT_OFCDC_SC_CODE: string;
  SD_SCHUL_CODE: string;
  name: string;
  address: string;
  AY: number;
  classInfo: ClassInfo;
  source?: 'neis' | 'test_school';
  schoolId?: string;
  school_id?: string;
  school_code?: string;
  class_info?: ClassInfo;
}

export const emptySchool = (): SelectedSchool => ({
  ATPT_OFCDC_SC_CODE: '',
  SD_SCHUL_CODE: '',
  name: '',
  address: '',
  AY: 0,
  classInfo: {},
});

export const SCHOOL_TEXTS = {
  testSearchFailed: '테스트 학교 검색에 실패했습니다.',
  testClassInfoFailed: '테스트 학교 학급 정보를 불러오지 못했습니다.',
  testIdentityMissing: 'Test school identity is missing.',
  classInfoMalformed: '학급 정보 응답 형식이 올바르지 않습니다.',
} as const;

const NO_DATA = 'INFO-200';
const SEARCH_PAGE_SIZE = 20;
const MAX_HITS = 10;
const EXCLUDED_OFFICE = 'V10';
const EXCLUDED_KINDS = new Set(['공동실습소', '재외한국학교(초)', '재외한국학교(중)', '재외한국학교(고)']);

type Row = Record<string, unknown>;
const record = (value: unknown): Row | null =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Row) : null;
const text = (value: unknown): string => (value === null || value === undefined ? '' : String(value));

// Keeps Hangul syllables, digits and Latin letters; everything else goes.
const cleanQuery = (query: string): string => query.replace(/[^가-힣0-9a-zA-Z]/g, '');

// The open API answers {<table>: [{head: [...]}, {row: [...]}]} or, on no data or an error, {RESULT: {CODE, MESSAGE}}.
// Returns null for "no data", the rows otherwise (undefined when the rows are missing).
function openApiRows(answer: unknown, table: string): Row[] | null | undefined {
  const body = record(answer);
  const result = record(body?.RESULT);
  if (result) {
    if (result.CODE === NO_DATA) return null;
    throw new Error(text(result.MESSAGE) || text(result.CODE));
  }
  const sections = body?.[table];
  const rows = Array.isArray(sections) ? record(sections[1])?.row : undefined;
  return Array.isArray(rows) ? (rows as Row[]) : undefined;
}

export function keepSchoolRow(row: Row): boolean {
  const kind = text(row.SCHUL_KND_SC_NM);
  return (
    row.ATPT_OFCDC_SC_CODE !== EXCLUDED_OFFICE &&
    /^\d{7}$/.test(text(row.SD_SCHUL_CODE)) &&
    kind !== '' &&
    !EXCLUDED_KINDS.has(kind)
  );
}

async function searchSchoolInfo(http: AuthHttp, cleaned: string): Promise<SelectedSchool[]> {
  const answer = await http.get('neis', '/hub/schoolInfo', {
    Key: schoolInfoServiceKey(),
    Type: 'json',
    pSize: SEARCH_PAGE_SIZE,
    SCHUL_NM: cleaned,
  });
  const rows = openApiRows(answer, 'schoolInfo') ?? [];
  return rows
    .filter(keepSchoolRow)
    .slice(0, MAX_HITS)
    .map((row) => ({
      ...emptySchool(),
      ATPT_OFCDC_SC_CODE: text(row.ATPT_OFCDC_SC_CODE),
      SD_SCHUL_CODE: text(row.SD_SCHUL_CODE),
      name: text(row.SCHUL_NM),
      address: `${text(row.ORG_RDNMA)} ${text(row.ORG_RDNDA)}`,
      source: 'neis' as const,
    }));
}

// A test school as the service sends it; each field may come under its camel-case or its snake-case key.
function mapTestSchool(raw: unknown, now: Date = new Date(), idOverride?: string): SelectedSchool {
  const school = record(raw) ?? {};
  const pick = (camel: string, snake: string) => school[camel] ?? school[snake];
  const id = idOverride ?? pick('schoolId', 'school_id');
  const year = Number(pick('AY', 'school_year'));
  const classInfo = (record(pick('classInfo', 'class_info')) ?? {}) as ClassInfo;
  return {
    ATPT_OFCDC_SC_CODE:
      text(pick('neisOfficeCode', 'neis_office_code') ?? pick('ATPT_OFCDC_SC_CODE', 'atpt_ofcdc_sc_code')) ||
      '__test__',
    SD_SCHUL_CODE: text(pick('schoolCode', 'school_code') ?? pick('SD_SCHUL_CODE', 'sd_schul_code')),
    name: text(school.name),
    address: text(school.address) || '테스트 학교',
    AY: Number.isFinite(year) && year > 0 ? year : currentSchoolYear(now),
    classInfo,
    source: 'test_school',
    schoolId: id === undefined || id === null ? undefined : text(id),
    school_id: id === undefined || id === null ? undefined : text(id),
    school_code: text(pick('schoolCode', 'school_code')) || undefined,
    class_info: classInfo,
  };
}

async function searchTestSchools(http: AuthHttp, query: string, now: Date = new Date()): Promise<SelectedSchool[]> {
  const answer = record(await http.get('license', '/test-schools/search', { q: query }));
  const schools = record(answer?.data)?.schools;
  if (!answer?.success || !Array.isArray(schools)) throw new Error(SCHOOL_TEXTS.testSearchFailed);
  return schools.map((school) => mapTestSchool(school, now));
}

// A query that starts with "!" also searches the test schools; the test-school search gets the query as typed.
export async function searchSchools(http: AuthHttp, query: string, now: Date = new Date()): Promise<SelectedSchool[]> {
  const cleaned = cleanQuery(query);
  if (!cleaned) return [];
  if (!query.startsWith('!')) return searchSchoolInfo(http, cleaned);
  const [info, tests] = await Promise.allSettled([
    searchSchoolInfo(http, cleaned),
    searchTestSchools(http, query, now),
  ]);
  if (tests.status === 'rejected') throw tests.reason;
  if (info.status === 'rejected') {
    if (tests.value.length === 0) throw info.reason;
    return tests.value;
  }
  return [...info.value, ...tests.value];
}

export interface TestSchoolClassInfo {
  year: number;
  info: ClassInfo;
  school: SelectedSchool;
}

export async function fetchTestSchoolClassInfo(
  http: AuthHttp,
  schoolId: string,
  now: Date = new Date(),
): Promise<TestSchoolClassInfo> {
  const answer = record(await http.get('license', `/test-schools/${encodeURIComponent(schoolId)}/class-info`));
  if (!answer?.success) throw new Error(SCHOOL_TEXTS.testClassInfoFailed);
  const data = record(answer.data);
  const school = record(data?.school);
  if (!school) throw new Error(SCHOOL_TEXTS.testIdentityMissing);
  const year = Number(school.AY ?? school.school_year);
  return {
    year: Number.isFinite(year) && year > 0 ? year : currentSchoolYear(now),
    info: (record(data?.classInfo ?? data?.class_info) ?? {}) as ClassInfo,
    school: mapTestSchool(school, now, schoolId),
  };
}

const nullable = (value: unknown): string | null => {
  if (value === null || value === undefined) return null;
  const shown = String(value);
  return shown === 'null' ? null : shown;
};

const classNumber = (name: string) => {
  const number = Number(name);
  return Number.isFinite(number) ? number : 0;
};

function groupClassRows(rows: Row[]): ClassInfo {
  const grouped: ClassInfo = {};
  for (const row of rows) {
    const grade = text(row.GRADE);
    (grouped[grade] ??= []).push({
      ORD_SC_NM: nullable(row.ORD_SC_NM),
      DDDEP_NM: nullable(row.DDDEP_NM),
      CLASS_NM: nullable(row.CLASS_NM) ?? '',
    });
  }
  for (const entries of Object.values(grouped))
    entries.sort((a, b) => classNumber(a.CLASS_NM) - classNumber(b.CLASS_NM));
  return grouped;
}

// Classes of a school-information hit for the current school year, or the previous year when that has none.
export async function loadSchoolClasses(
  http: AuthHttp,
  officeCode: string,
  schoolCode: string,
  now: Date = new Date(),
): Promise<{ year: number; classInfo: ClassInfo }> {
  const ask = (year: number) =>
    http.get('neis', '/hub/classInfo', {
      Key: schoolInfoServiceKey(),
      Type: 'json',
      ATPT_OFCDC_SC_CODE: officeCode,
      SD_SCHUL_CODE: schoolCode,
      AY: year,
    });
  let year = currentSchoolYear(now);
  let rows = openApiRows(await ask(year), 'classInfo');
  if (rows === null) {
    year -= 1;
    rows = openApiRows(await ask(year), 'classInfo');
  }
  if (!rows) throw new Error(SCHOOL_TEXTS.classInfoMalformed);
  return { year, classInfo: groupClassRows(rows) };
}
