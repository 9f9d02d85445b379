// The app catalogue, a teacher's ordered favourite apps (kept across a restart), and the launch relay.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import { bearer, call, signIn, standinWith } from './helpers.js';
import { classroom, type Envelope } from './socketClients.js';

const LAUNCH_APP = 50;
const LAUNCH_APP_RESULT = 51;
const of = (msgType: number) => (envelope: Envelope) => envelope.msgType === msgType;

it('serves the catalogue and categories to anyone, and the favourites only with a teacher token', async () => {
  const standin = await standinWith();
  const all = await call(standin, 'GET', '/api/v1/admin/apps/catalog');
  expect(all.body.status).toBe('success');
  const apps = all.body.data.apps as Record<string, unknown>[];
  expect(apps.some((app) => app.windows_config && app.linux_config && app.android_config)).toBe(true);
  const bare = apps.find((app) => PLATFORM_FIELDS.every((field) => !app[field]));
  expect(bare).toBeDefined();

  const tools = await call(standin, 'GET', '/api/v1/admin/apps/catalog?category=tools');
  expect((tools.body.data.apps as { category: string }[]).every((app) => app.category === 'tools')).toBe(true);

  const categories = await call(standin, 'GET', '/api/v1/admin/apps/categories');
  const tally = categories.body.data.categories as { category_id: string; app_count: string }[];
  expect(tally.map((c) => c.category_id)).toEqual(['education', 'tools']);
  expect(tally.reduce((sum, c) => sum + Number(c.app_count), 0)).toBe(apps.length);

  for (const [method, path] of [
    ['GET', '/api/v1/admin/apps/teacher/favorites'],
    ['POST', '/api/v1/admin/apps/teacher/favorites'],
    ['PUT', '/api/v1/admin/apps/teacher/favorites/reorder'],
    ['DELETE', '/api/v1/admin/apps/teacher/favorites/1'],
  ]) {
    expect((await call(standin, method, path, method === 'GET' ? undefined : {})).status).toBe(401);
  }
});

const PLATFORM_FIELDS = ['android_config', 'ios_config', 'windows_config', 'macos_config', 'linux_config'];

it('keeps each teacher’s favourites in order across add, reorder, remove and a restart', async () => {
  const dbPath = join(mkdtempSync(join(tmpdir(), 'standin-apps-')), 'standin.db');
  const first = await standinWith({ dbPath });
  const auth = bearer((await signIn(first)).accessToken);
  const favorites = '/api/v1/admin/apps/teacher/favorites';

  const added = await call(first, 'POST', favorites, { app_id: 'demo-calculator' }, auth);
  expect(added.body).toMatchObject({
    status: 'success',
    data: { favorite: { app_id: 'demo-calculator', app_catalog: { name: 'Calculator' } } },
  });
  await call(first, 'POST', favorites, { app_id: 'demo-notes' }, auth);
  await call(first, 'POST', favorites, { app_id: 'demo-atlas' }, auth);
  expect((await call(first, 'POST', favorites, { app_id: 'demo-notes' }, auth)).status).toBe(409);
  expect((await call(first, 'POST', favorites, { app_id: 'no-such-app' }, auth)).status).toBe(404);

  const reordered = await call(
    first,
    'PUT',
    `${favorites}/reorder`,
    { app_ids: ['demo-atlas', 'demo-calculator', 'demo-notes'] },
    auth,
  );
  expect(reordered.body).toEqual({ status: 'success' });
  expect((await call(first, 'PUT', `${favorites}/reorder`, { app_ids: 'x' }, auth)).status).toBe(400);
  const notesId = ((await call(first, 'GET', favorites, undefined, auth)).body.data.favorites as Fav[]).find(
    (f) => f.app_id === 'demo-notes',
  )!.id;
  expect((await call(first, 'DELETE', `${favorites}/${notesId}`, undefined, auth)).body).toEqual({
    status: 'success',
  });
  expect((await call(first, 'DELETE', `${favorites}/${notesId}`, undefined, auth)).status).toBe(404);
  await first.close();

  const second = await standinWith({ dbPath });
  const again = bearer((await signIn(second)).accessToken);
  const listed = (await call(second, 'GET', favorites, undefined, again)).body.data.favorites as Fav[];
  expect(listed.map((f) => f.app_id)).toEqual(['demo-atlas', 'demo-calculator']);
});

interface Fav {
  id: string;
  app_id: string;
}

it('relays a launch from the host to its targets, answers the host, and relays results back stamped', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-a', 'student-b']);
  const request = { roomId: 1, appId: 'tovanta-self', targetStudents: ['student-a'], appConfig: null };

  const answer = await host.ask(LAUNCH_APP, request);
  expect(answer).toMatchObject({ status: 'success', data: { appId: 'tovanta-self', targetCount: 1 } });
  const relayed = await students[0].next(of(LAUNCH_APP));
  expect(relayed.data).toMatchObject({ appId: 'tovanta-self', targetStudents: ['student-a'] });
  expect(students[1].received.filter(of(LAUNCH_APP))).toEqual([]);

  expect(await students[1].ask(LAUNCH_APP, request)).toMatchObject({ status: 'error', message: 'forbidden' });

  students[0].send(LAUNCH_APP_RESULT, { roomId: 1, appId: 'tovanta-self', success: true, fromId: 'student-b' });
  const result = await host.next(of(LAUNCH_APP_RESULT));
  expect(result.data).toMatchObject({ appId: 'tovanta-self', success: true, fromId: 'student-a' });
  expect(students[1].received.filter(of(LAUNCH_APP_RESULT))).toEqual([]);
});
