// The teacher's class favourites, class presets and custom student groups on the service's license base. Answers
// come in several shapes (a list at the top, under `data`, or under a named member); each is read here once.
// Favourite failures become the texts the dialog shows.
import { isHttpError } from '../http/client';
import {
  readMembers,
  record,
  type ClassFavourite,
  type ClassPreset,
  type CustomGroup,
  type GradeClass,
  type NewCustomGroup,
  type TargetStudent,
} from './model';

export interface BindingHttp {
  get(path: string, params?: Record<string, unknown>): Promise<unknown>;
  post(path: string, body: unknown): Promise<unknown>;
  delete(path: string): Promise<unknown>;
}

const FAVOURITES_PATH = '/user/class-favorites';
const PRESETS_PATH = '/class-presets';
const GROUPS_PATH = '/custom-student-groups';

export const FAVOURITE_TEXTS = {
  unauthorized: '로그인이 필요합니다. 다시 로그인해주세요.',
  forbidden: '반 즐겨찾기에 접근할 권한이 없습니다.',
  missing: '반 즐겨찾기 서버 기능을 찾을 수 없습니다.',
  server: '서버 오류로 반 즐겨찾기를 처리하지 못했습니다.',
  list: '반 즐겨찾기 목록을 불러오지 못했습니다.',
  save: '반 즐겨찾기를 저장하지 못했습니다.',
  delete: '반 즐겨찾기를 삭제하지 못했습니다.',
  format: '반 즐겨찾기 응답 형식이 올바르지 않습니다.',
} as const;

export const GROUP_FORMAT_TEXT = '커스텀 학생 그룹 응답 형식이 올바르지 않습니다.';

// The answer's own `error` text first, then a text by status, then the operation's own.
function favouriteError(error: unknown, operation: 'list' | 'save' | 'delete'): Error {
  if (!isHttpError(error)) return error instanceof Error ? error : new Error(FAVOURITE_TEXTS[operation]);
  const body = record(error.response?.data);
  if (typeof body?.error === 'string' && body.error.trim()) return new Error(body.error);
  const status = error.response?.status ?? 0;
  if (status === 401) return new Error(FAVOURITE_TEXTS.unauthorized);
  if (status === 403) return new Error(FAVOURITE_TEXTS.forbidden);
  if (status === 404 || status === 405) return new Error(FAVOURITE_TEXTS.missing);
  if (status >= 500) return new Error(FAVOURITE_TEXTS.server);
  return new Error(FAVOURITE_TEXTS[operation]);
}

const text = (value: unknown): string =>
  typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : '';

const pick = (entry: Record<string, unknown>, camel: string, snake: string): unknown =>
  entry[camel] !== undefined && entry[camel] !== null ? entry[camel] : entry[snake];

function readGradeClass(value: unknown): GradeClass | null {
  const entry = record(value);
  if (!entry) return null;
  const grade = text(entry.grade).trim();
  const cls = text(entry.class).trim();
  return grade && cls ? { grade, class: cls } : null;
}

function readFavourite(value: unknown): ClassFavourite | null {
  const entry = record(value);
  if (!entry) return null;
  const id = text(entry.id);
  const name = text(entry.name);
  const schoolCode = text(pick(entry, 'schoolCode', 'school_code'));
  const schoolName = text(pick(entry, 'schoolName', 'school_name'));
  const createdAt = text(pick(entry, 'createdAt', 'created_at'));
  const given = pick(entry, 'targetClasses', 'target_classes');
  const targetClasses = (Array.isArray(given) ? given : [])
    .map(readGradeClass)
    .filter((target): target is GradeClass => target !== null);
  if (!id || !name || !schoolCode || !schoolName || !createdAt || targetClasses.length === 0) return null;
  return { id, name, schoolCode, schoolName, targetClasses, createdAt };
}

// An array, or `data` as an array, or `data.favorites`, or `favorites`.
function readFavourites(answer: unknown): ClassFavourite[] {
  const body = record(answer);
  const data = body?.data;
  const list = Array.isArray(answer)
    ? answer
    : Array.isArray(data)
      ? data
      : Array.isArray(record(data)?.favorites)
        ? (record(data)?.favorites as unknown[])
        : Array.isArray(body?.favorites)
          ? (body?.favorites as unknown[])
          : null;
  if (!list) throw new Error(FAVOURITE_TEXTS.format);
  return list.map(readFavourite).filter((favourite): favourite is ClassFavourite => favourite !== null);
}

function readPreset(value: unknown): ClassPreset | null {
  const entry = record(value);
  if (!entry) return null;
  const id = text(entry.id);
  const name = text(entry.name);
  if (!id || !name) return null;
  const schoolCode = text(pick(entry, 'schoolCode', 'school_code'));
  return {
    id,
    name,
    scope: text(entry.scope) || undefined,
    schoolCode: schoolCode || undefined,
    school_code: schoolCode || undefined,
    students: readMembers(entry.students),
  };
}

const readPresets = (answer: unknown): ClassPreset[] => {
  const presets = record(answer)?.presets;
  return (Array.isArray(presets) ? presets : [])
    .map(readPreset)
    .filter((preset): preset is ClassPreset => preset !== null);
};

function readGroup(value: unknown, canDelete: boolean): CustomGroup | null {
  const entry = record(value);
  if (!entry) return null;
  const id = Number(entry.id);
  const name = text(entry.name);
  if (!Number.isFinite(id) || entry.id === null || entry.id === '' || !name) return null;
  const schoolCode = text(pick(entry, 'schoolCode', 'school_code'));
  const createdAt = text(pick(entry, 'createdAt', 'created_at'));
  const updatedAt = text(pick(entry, 'updatedAt', 'updated_at'));
  const members = ['members', 'students', 'targetStudents', 'target_students']
    .map((key) => entry[key])
    .find((list) => Array.isArray(list));
  return {
    id,
    name,
    scope: entry.scope === 'school' ? 'school' : 'private',
    schoolCode,
    school_code: schoolCode,
    members: readMembers(members),
    createdAt,
    created_at: createdAt,
    updatedAt,
    updated_at: updatedAt,
    canDelete,
  };
}

// An array, or `groups`, or `data.groups`, or `data` as an array.
function readGroups(answer: unknown, own: boolean): CustomGroup[] {
  const body = record(answer);
  const data = body?.data;
  const list = Array.isArray(answer)
    ? answer
    : Array.isArray(body?.groups)
      ? (body?.groups as unknown[])
      : Array.isArray(record(data)?.groups)
        ? (record(data)?.groups as unknown[])
        : Array.isArray(data)
          ? data
          : [];
  return list.map((entry) => readGroup(entry, own)).filter((group): group is CustomGroup => group !== null);
}

/** The school's shared groups, then the own ones; an own group replaces a school group with the same id. */
export function combineGroups(own: CustomGroup[], school: CustomGroup[]): CustomGroup[] {
  const byId = new Map<number, CustomGroup>();
  for (const group of [...school, ...own]) byId.set(group.id, group);
  return [...byId.values()];
}

export interface ClassBindingApi {
  loadFavourites(): Promise<ClassFavourite[]>;
  addFavourites(favourites: Omit<ClassFavourite, 'id' | 'createdAt'>[]): Promise<ClassFavourite[]>;
  deleteFavourite(id: string): Promise<ClassFavourite[]>;
  loadPresets(): Promise<{ own: ClassPreset[]; school: ClassPreset[] }>;
  createPreset(preset: { name: string; scope: string; schoolCode: string; students: TargetStudent[] }): Promise<void>;
  deletePreset(id: string): Promise<void>;
  loadCustomGroups(schoolCode: string): Promise<CustomGroup[]>;
  createCustomGroup(group: NewCustomGroup): Promise<CustomGroup>;
  deleteCustomGroup(id: number): Promise<void>;
}

export function createClassBindingService(http: BindingHttp): ClassBindingApi {
  const favouriteCall = async (operation: 'list' | 'save' | 'delete', request: () => Promise<unknown>) => {
    let answer: unknown;
    try {
      answer = await request();
    } catch (error) {
      throw favouriteError(error, operation);
    }
    return readFavourites(answer);
  };
  return {
    loadFavourites: () => favouriteCall('list', () => http.get(FAVOURITES_PATH)),
    addFavourites: (favourites) =>
      favouriteCall('save', () =>
        http.post(FAVOURITES_PATH, {
          favorites: favourites.map(({ name, schoolCode, schoolName, targetClasses }) => ({
            name,
            schoolCode,
            schoolName,
            targetClasses,
          })),
        }),
      ),
    deleteFavourite: (id) => favouriteCall('delete', () => http.delete(`${FAVOURITES_PATH}/${encodeURIComponent(id)}`)),
    async loadPresets() {
      const [own, school] = await Promise.all([http.get(PRESETS_PATH), http.get(`${PRESETS_PATH}/school`)]);
      return { own: readPresets(own), school: readPresets(school) };
    },
    async createPreset({ name, scope, schoolCode, students }) {
      await http.post(PRESETS_PATH, { name, scope, schoolCode, students });
    },
    async deletePreset(id) {
      await http.delete(`${PRESETS_PATH}/${encodeURIComponent(id)}`);
    },
    async loadCustomGroups(schoolCode) {
      const [own, school] = await Promise.all([
        http.get(GROUPS_PATH, { schoolCode }),
        http.get(`${GROUPS_PATH}/school`, { schoolCode }),
      ]);
      return combineGroups(readGroups(own, true), readGroups(school, false));
    },
    async createCustomGroup({ name, scope, schoolCode, members }) {
      const answer = await http.post(GROUPS_PATH, { name, scope, schoolCode, members });
      const body = record(answer);
      const candidates = [record(record(body?.data)?.group), record(body?.group), body];
      for (const candidate of candidates) {
        const group = candidate && readGroup(candidate, true);
        if (group) return group;
      }
      throw new Error(GROUP_FORMAT_TEXT);
    },
    async deleteCustomGroup(id) {
      await http.delete(`${GROUPS_PATH}/${id}`);
    },
  };
}
