// Roster registration against the classroom stand-in over the page's HTTP client (fetch transport): joined students
// are created once, students already on the class roster, of another school or with seat number 0 are not, and the
// service's refusals become the right records.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { startStandin, type Standin } from '../../../../../tools/classroom-standin/src/index.ts';
import { HttpClient } from '../../../services/http/client';
import { createShellTransport } from '../../../services/http/transport';
import { realTimers } from '../../../services/http/timers';
import { createRosterCalls, createRosterRegistration, ROSTER_EVENT, type RosterDeps } from './rosterRegistration';

let standin: Standin;
let deps: RosterDeps;
let record: ReturnType<typeof vi.fn<RosterDeps['record']>>;

beforeEach(async () => {
  standin = await startStandin({ seed: { teacherPassword: 'demo-password-1' } });
  const signIn = await fetch(`${standin.url}/api/v1/license/user/sign-in`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: 'teacher@demo.tovanta.example', password: 'demo-password-1' }),
  });
  const { accessToken } = (await signIn.json()) as { accessToken: string };
  const transport = createShellTransport({ isOrvel: () => false, fetch, timers: realTimers, warn: () => undefined });
  const client = new HttpClient('api', () => ({ baseURL: `${standin.url}/api/v1`, timeout: 10_000 }), transport);
  client.requestSteps.push(async (config) => ({
    ...config,
    headers: { ...config.headers, Authorization: `Bearer ${accessToken}` },
  }));
  record = vi.fn<RosterDeps['record']>();
  deps = {
    http: {
      get: async (path, params) => (await client.request({ url: path, method: 'GET', params })).data,
      post: async (path, body) => (await client.request({ url: path, method: 'POST', data: body })).data,
    },
    record,
    log: { warn: vi.fn() },
  };
});

afterEach(async () => {
  await standin.close();
});

const joined = (name: string, number: string, schoolCode = '7011001') => ({
  type: 'student',
  userName: name,
  studentGrade: '5',
  studentClass: '1',
  studentNumber: number,
  schoolCode,
});

it('creates each joined student of the own school once, and skips those already on the class roster', async () => {
  const calls = createRosterCalls(deps);
  const early = { name: '김하나', current_grade: '5', current_class: '1', current_number: '3', school_code: '7011001' };
  expect((await calls.create(early)).success).toBe(true);

  const registration = createRosterRegistration(deps);
  const clients = {
    t: { type: 'teacher', userName: '선생님' },
    a: joined('김하나', '3'),
    b: joined('이둘', '4'),
    c: joined('박셋', '5', 'X999999'),
    d: joined('최넷', '0'),
  };
  await registration.update(42, clients);
  await registration.update(42, { ...clients });
  const rows = standin.control.rosterStudents().map((row) => [row.name, row.current_number]);
  expect(rows).toEqual([
    ['김하나', 3],
    ['이둘', 4],
  ]);
  expect(record).not.toHaveBeenCalled();
});

it("records the service's refusals but not another school's", async () => {
  const calls = createRosterCalls(deps);
  const candidate = {
    name: '김하나',
    current_grade: '5',
    current_class: '1',
    current_number: '3',
    school_code: '7011001',
  };
  await calls.create(candidate);
  const again = await calls.create(candidate);
  expect(again).toMatchObject({ success: false, error: 'already_registered', status: 409 });
  const elsewhere = await calls.create({ ...candidate, school_code: 'X999999' });
  expect(elsewhere).toMatchObject({ success: false, error: 'school_mismatch' });
  expect(record.mock.calls.map(([event]) => [event.eventCode, event.message, event.context?.tags?.reason])).toEqual([
    [ROSTER_EVENT, 'Roster auto-register request failed', 'already_registered'],
  ]);
});
