// The link catalogue, hidden links and favourites of the stand-in, and the link messages of a room.
import { expect, it } from 'vitest';
const SHARE_URL = 44;
const SHARE_URL_RESULT = 46;
import { bearer, call, signIn, standinWith } from './helpers.js';
import { classroom } from './socketClients.js';

const base = '/api/v1/license';

it('serves the seeded catalogue in snake case, by category, by id and by search; refuses anonymous callers', async () => {
  const standin = await standinWith();
  const auth = bearer((await signIn(standin)).accessToken);
  expect((await call(standin, 'GET', `${base}/shared-urls`)).status).toBe(401);
  const list = (await call(standin, 'GET', `${base}/shared-urls`, undefined, auth)).body;
  expect(list.success).toBe(true);
  expect(list.data.map((link: { type: string }) => link.type)).toEqual(['normal', 'pin_room', 'auto_login']);
  const portal = list.data.find((link: { type: string }) => link.type === 'auto_login');
  expect(portal.auto_login_config.teacher_config).toMatchObject({ enabled: true, login_page_url: expect.any(String) });
  expect(portal.auto_login_config.student_config.username).toBe('student-demo');
  expect((await call(standin, 'GET', `${base}/shared-urls/categories`, undefined, auth)).body.data).toHaveLength(2);
  const second = (await call(standin, 'GET', `${base}/shared-urls/category/2`, undefined, auth)).body.data;
  expect(second.map((link: { id: number }) => link.id)).toEqual([portal.id]);
  expect((await call(standin, 'GET', `${base}/shared-urls/${portal.id}`, undefined, auth)).body.data.name).toBe(
    portal.name,
  );
  const found = (await call(standin, 'GET', `${base}/shared-urls/search?q=PIN`, undefined, auth)).body.data;
  expect(found.map((link: { type: string }) => link.type)).toEqual(['pin_room']);
  expect((await call(standin, 'POST', `${base}/user/shared-urls/1/hide`, undefined, auth)).status).toBe(200);
  expect((await call(standin, 'GET', `${base}/user/hidden-urls`, undefined, auth)).body.data).toEqual([1]);
  await call(standin, 'DELETE', `${base}/user/shared-urls/1/hide`, undefined, auth);
  expect((await call(standin, 'GET', `${base}/user/hidden-urls`, undefined, auth)).body.data).toEqual([]);
});

it('keeps favourites in order, links catalogue addresses, refuses a normalised duplicate with 409', async () => {
  const standin = await standinWith();
  const auth = bearer((await signIn(standin)).accessToken);
  const add = (body: object) => call(standin, 'POST', `${base}/user/favorites`, body, auth);
  const first = await add({ url: 'https://PORTAL.demo.tovanta.example', name: '포털', favicon_url: '' });
  expect(first.status).toBe(201);
  expect(first.body.data).toMatchObject({ shared_url_id: 2, sort_order: 0 });
  const second = await add({ url: 'http://127.0.0.1:8080/page', name: '' });
  expect(second.body.data).toMatchObject({ shared_url_id: null, sort_order: 1, name: 'http://127.0.0.1:8080/page' });
  const again = await add({ url: 'https://portal.demo.tovanta.example/', name: 'x' });
  expect(again.status).toBe(409);
  expect(again.body.data.code).toBe('FAVORITE_URL_ALREADY_EXISTS');
  expect((await add({ url: 'javascript:alert(1)', name: 'x' })).status).toBe(400);

  await call(
    standin,
    'POST',
    `${base}/user/favorites/reorder`,
    {
      items: [
        { id: second.body.data.id, sort_order: 0 },
        { id: first.body.data.id, sort_order: 1 },
      ],
    },
    auth,
  );
  const listed = (await call(standin, 'GET', `${base}/user/favorites`, undefined, auth)).body.data.favorites;
  expect(listed.map((f: { id: number }) => f.id)).toEqual([second.body.data.id, first.body.data.id]);
  const renamed = await call(standin, 'PUT', `${base}/user/favorites/${second.body.data.id}`, { name: '로컬' }, auth);
  expect(renamed.body.data.name).toBe('로컬');
  const removed = await call(standin, 'DELETE', `${base}/user/favorites/${first.body.data.id}`, undefined, auth);
  expect(removed.body.message).toBeTruthy();
  expect((await call(standin, 'GET', `${base}/user/favorites/${first.body.data.id}`, undefined, auth)).status).toBe(
    404,
  );
});

it('lets only the host share a link and relays each student result to the host with the sender stamped', async () => {
  const standin = await standinWith();
  const { host, students } = await classroom(standin, ['student-1', 'student-2']);
  const [one, two] = students;
  one.send(SHARE_URL, { url: 'https://evil.example/', name: 'x' }, 'share-1');
  expect((await one.next((e) => e.requestId === 'share-1')).message).toBe('forbidden');
  host.send(SHARE_URL, { url: 'https://learn.example/', name: '학습', targetStudents: ['student-2'] }, 'share-2');
  await host.next((e) => e.requestId === 'share-2');
  expect((await two.next((e) => e.msgType === SHARE_URL)).data).toMatchObject({ url: 'https://learn.example/' });
  expect(one.received.some((e) => e.msgType === SHARE_URL && e.status === 'success')).toBe(false);
  two.send(SHARE_URL_RESULT, { url: 'https://learn.example/', success: true, clientId: 'student-1' }, 'result-1');
  const result = await host.next((e) => e.msgType === SHARE_URL_RESULT);
  expect(result.data).toMatchObject({ success: true, clientId: 'student-2' });
  expect(one.received.some((e) => e.msgType === SHARE_URL_RESULT)).toBe(false);
});

it('lets a signed-in teacher keep the catalogue: links with sign-in settings and categories', async () => {
  const standin = await standinWith();
  const auth = bearer((await signIn(standin)).accessToken);
  const category = await call(standin, 'POST', `${base}/admin/shared-urls/categories`, { name: '과학' }, auth);
  const created = await call(
    standin,
    'POST',
    `${base}/admin/shared-urls`,
    {
      url: 'https://science.example/',
      name: '과학',
      type: 'smart_login',
      category_id: category.body.data.id,
      smart_login_config: { student_config: { enabled: true } },
    },
    auth,
  );
  expect(created.status).toBe(201);
  expect(created.body.data).toMatchObject({
    type: 'smart_login',
    smart_login_config: { student_config: { enabled: true } },
  });
  const id = created.body.data.id;
  expect(
    (await call(standin, 'POST', `${base}/admin/shared-urls`, { url: 'https://x.example', type: 'odd' }, auth)).status,
  ).toBe(400);
  await call(standin, 'PUT', `${base}/admin/shared-urls/${id}`, { is_active: false }, auth);
  const listed = (await call(standin, 'GET', `${base}/shared-urls`, undefined, auth)).body.data;
  expect(listed.some((link: { id: number }) => link.id === id)).toBe(false);
  expect((await call(standin, 'GET', `${base}/admin/shared-urls`, undefined, auth)).body.data).toHaveLength(4);
  await call(standin, 'PUT', `${base}/admin/shared-urls/categories/${category.body.data.id}`, { name: '과학실' }, auth);
  await call(standin, 'DELETE', `${base}/admin/shared-urls/categories/${category.body.data.id}`, undefined, auth);
  expect((await call(standin, 'DELETE', `${base}/admin/shared-urls/${id}`, undefined, auth)).status).toBe(200);
  expect((await call(standin, 'DELETE', `${base}/admin/shared-urls/${id}`, undefined, auth)).status).toBe(404);
});
