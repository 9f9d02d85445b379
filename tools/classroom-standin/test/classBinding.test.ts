// A teacher's class favourites, class presets and custom student groups over HTTP, kept in the database file.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { bearer, call, signIn, standinWith } from './helpers.js';
import { startStandin, type Standin } from '../src/index.js';

const BASE = '/api/v1/license';
const FAVORITES = `${BASE}/user/class-favorites`;

const favourite = (n: number) => ({
  name: `토반타초등학교 5-${n}`,
  schoolCode: '7011001',
  schoolName: '토반타초등학교',
  targetClasses: [{ grade: '5', class: String(n) }],
});

const student = (number: string, sessionKey: string) => ({
  grade: '5',
  class: '1',
  studentNumber: number,
  userName: `학생${number}`,
  sessionKey,
  accountKind: 'student',
});

async function teacher(standin: Standin, email?: string) {
  const { accessToken } = await signIn(standin, email ? { email } : {});
  return bearer(accessToken);
}

const folders: string[] = [];
afterEach(() => folders.splice(0).forEach((folder) => rmSync(folder, { recursive: true, force: true })));

describe('class favourites', () => {
  it('are added, listed and deleted per teacher, at most ten, and survive a restart of the service', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'standin-binding-'));
    folders.push(folder);
    const dbPath = join(folder, 'standin.db');
    const first = await startStandin({ dbPath, seed: { teacherPassword: 'demo-password-1' } });
    const auth = await teacher(first);
    const added = await call(first, 'POST', FAVORITES, { favorites: [favourite(1), favourite(2)] }, auth);
    expect(added.status).toBe(200);
    expect(added.body.data.favorites).toMatchObject([
      { id: expect.any(String), ...favourite(1), createdAt: expect.any(String) },
      favourite(2),
    ]);
    await first.close();

    const second = await startStandin({ dbPath, seed: { teacherPassword: 'demo-password-1' } });
    try {
      const again = await teacher(second);
      const listed = await call(second, 'GET', FAVORITES, undefined, again);
      expect(listed.body.data.favorites.map((f: { name: string }) => f.name)).toEqual([
        favourite(1).name,
        favourite(2).name,
      ]);
      const full = Array.from({ length: 9 }, (_, i) => favourite(i + 3));
      const refused = await call(second, 'POST', FAVORITES, { favorites: full }, again);
      expect(refused.status).toBe(400);
      expect(refused.body).toEqual({ success: false, error: expect.stringContaining('10') });
      const id = listed.body.data.favorites[0].id;
      const deleted = await call(second, 'DELETE', `${FAVORITES}/${id}`, undefined, again);
      expect(deleted.body.data.favorites.map((f: { id: string }) => f.id)).not.toContain(id);
      expect((await call(second, 'DELETE', `${FAVORITES}/${id}`, undefined, again)).status).toBe(404);
    } finally {
      await second.close();
    }
  });

  it('refuse a caller without a teacher token and entries without a valid class', async () => {
    const standin = await standinWith();
    const auth = await teacher(standin);
    expect((await call(standin, 'GET', FAVORITES)).status).toBe(401);
    const bad = { ...favourite(1), targetClasses: [{ grade: '5' }] };
    const refused = await call(standin, 'POST', FAVORITES, { favorites: [bad] }, auth);
    expect([refused.status, refused.body.success, typeof refused.body.error]).toEqual([400, false, 'string']);
    expect((await call(standin, 'GET', FAVORITES, undefined, auth)).body.data.favorites).toEqual([]);
  });
});

describe('class presets and custom groups', () => {
  it('keep the students with their session keys, own and shared with the school, deleted only by their owner', async () => {
    const standin = await standinWith({ seed: { teacherPassword: 'demo-password-1', otherTeacherEmails: ['b@x.kr'] } });
    const owner = await teacher(standin);
    const colleague = await teacher(standin, 'b@x.kr');

    const students = [student('1', 'key-1'), student('2', 'key-2'), { userName: '이름만' }];
    const made = await call(
      standin,
      'POST',
      `${BASE}/class-presets`,
      { name: '5-1 모둠', scope: 'school', schoolCode: '7011001', students },
      owner,
    );
    expect(made.status).toBe(201);
    expect(made.body.preset.students).toEqual([student('1', 'key-1'), student('2', 'key-2')]);
    await call(standin, 'POST', `${BASE}/class-presets`, { name: '나만', scope: 'private', students }, owner);
    expect((await call(standin, 'GET', `${BASE}/class-presets`, undefined, owner)).body.presets).toHaveLength(2);
    const shared = (await call(standin, 'GET', `${BASE}/class-presets/school`, undefined, colleague)).body.presets;
    expect(shared.map((p: { name: string }) => p.name)).toEqual(['5-1 모둠']);
    expect((await call(standin, 'GET', `${BASE}/class-presets`, undefined, colleague)).body).toEqual({
      success: true,
      presets: [],
    });
    expect((await call(standin, 'DELETE', `${BASE}/class-presets/${shared[0].id}`, undefined, colleague)).status).toBe(
      404,
    );
    const empty = await call(standin, 'POST', `${BASE}/class-presets`, { name: 'x', students: [{}] }, owner);
    expect(empty.status).toBe(400);

    const group = { name: '방송부', scope: 'school', schoolCode: '7011001', members: students };
    const created = await call(standin, 'POST', `${BASE}/custom-student-groups`, group, owner);
    expect(created.status).toBe(201);
    expect(created.body.data.group).toMatchObject({ id: expect.any(Number), name: '방송부', canDelete: true });
    expect(created.body.data.group.members).toHaveLength(2);
    const query = '?schoolCode=7011001';
    const own = await call(standin, 'GET', `${BASE}/custom-student-groups${query}`, undefined, colleague);
    expect(own.body.data.groups).toEqual([]);
    const school = await call(standin, 'GET', `${BASE}/custom-student-groups/school${query}`, undefined, colleague);
    expect(school.body.groups).toMatchObject([{ name: '방송부', scope: 'school', canDelete: false }]);
    const elsewhere = await call(standin, 'GET', `${BASE}/custom-student-groups/school?schoolCode=X`, undefined, owner);
    expect(elsewhere.body.groups).toEqual([]);
    const id = created.body.data.group.id;
    expect((await call(standin, 'DELETE', `${BASE}/custom-student-groups/${id}`, undefined, colleague)).status).toBe(
      404,
    );
    expect((await call(standin, 'DELETE', `${BASE}/custom-student-groups/${id}`, undefined, owner)).status).toBe(200);
    expect(standin.control.classPresets()).toHaveLength(2);
  });
});
