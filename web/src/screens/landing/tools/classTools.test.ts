import { describe, expect, it, vi } from 'vitest';
import { HttpError, type RequestConfig } from '../../../services/http/client';
import { createHandRaiseNotifier } from './handRaiseNotifier';
import {
  createRosterCalls,
  createRosterRegistration,
  NOT_DEPLOYED,
  ROSTER_EVENT,
  type RosterHttp,
} from './rosterRegistration';
import { appOf, batteryOf, studentRow, timeAgoOf } from './studentList';
import { isTeacherAbsent, returnButtonPlacement, subscribeAppLauncher } from './classFunctions';

const t = (key: string, args?: unknown) => (args ? `${key}${JSON.stringify(args)}` : key);

describe('student list rows', () => {
  it.each([
    ['a PC', { isPc: true, batteryLevel: -1 }, 'PC', 'pc'],
    ['a phone at 20 %', { isPc: false, batteryLevel: 20 }, '20%', 'quarter'],
    ['a tablet at 50 %', { isPc: false, batteryLevel: 50 }, '50%', 'half'],
    ['a tablet at 76 %', { isPc: false, batteryLevel: 76 }, '76%', 'full'],
    ['no status yet', null, 'PC', 'pc'],
  ])('battery of %s', (_name, status, text, icon) => {
    expect(batteryOf(status)).toEqual({ text, icon });
  });

  it.each([
    ['com.example.notes', 'notes'],
    ['__NO_PERMISSION__', 'monitoring.permissionRequired'],
    ['org.app.abcdefghijklmn', 'abcdefghij...'],
    ['abcdefghijkl', 'abcdefghijkl'],
    [null, '-'],
  ])('app %s shows %s', (app, shown) => {
    expect(appOf(app, t)).toBe(shown);
  });

  it('time since the last status in whole units', () => {
    expect(timeAgoOf(1_000, 60_999, t)).toBe('monitoring.timeAgo.seconds{"count":59}');
    expect(timeAgoOf(0, 3_599_000, t)).toBe('monitoring.timeAgo.minutes{"count":59}');
    expect(timeAgoOf(0, 7_300_000, t)).toBe('monitoring.timeAgo.hours{"count":2}');
  });

  it('offers wake for a sleeping device, nothing for a locked one, restart otherwise; hide only for eligible', () => {
    const now = 100_000;
    const profile = { type: 'student', userName: '김하나', studentGrade: '5', studentClass: '1', studentNumber: '3' };
    const asleep = studentRow('s1', profile, { isPc: false, screenInteractive: false, lastUpdated: now }, now, t);
    expect([asleep.screenAction, asleep.canHide, asleep.secondLine]).toEqual(['wake', true, '5학년 1반 3번']);
    const locked = { isPc: false, screenInteractive: true, keyguardLocked: true, lastUpdated: now };
    expect(studentRow('s1', profile, locked, now, t).screenAction).toBeNull();
    const receiver = studentRow('w', { type: 'student', clientKind: 'browser_receiver' }, null, now, t);
    expect([receiver.name, receiver.secondLine, receiver.canHide, receiver.screenAction]).toEqual([
      'common.unknown',
      '웹 수신기',
      false,
      'restart',
    ]);
    const pending = studentRow('s1', profile, { screenSharePermissionPending: true }, now, t);
    expect(pending.secondLine).toBe('monitoring.screenSharePermissionPending');
  });
});

describe('raised-hand notices', () => {
  it('toast and notify once per raise, by name or else client id', () => {
    const toast = vi.fn();
    const notify = vi.fn();
    const notifier = createHandRaiseNotifier({
      toast,
      notify,
      t: (key, args) => `${key}:${(args as { name: string }).name}`,
    });
    const clients = { s1: { type: 'student', userName: '김하나' }, s2: { type: 'student' } };
    const hands = new Set<string>();
    const update = () => notifier.update(clients, (id) => hands.has(id));
    hands.add('s1');
    update();
    update(); // the same raised hand reported again
    expect(toast.mock.calls).toEqual([['info', 'handRaise.toast.raised:김하나']]);
    expect(notify.mock.calls).toEqual([['hand_raise', 'handRaise.toast.raised:김하나', '김하나']]);
    hands.add('s2');
    update();
    expect(notify.mock.calls[1]).toEqual(['hand_raise', 'handRaise.toast.raised:s2', 's2']);
    hands.delete('s1');
    update();
    hands.add('s1');
    update(); // lowered and raised again: a new raise
    expect(toast).toHaveBeenCalledTimes(3);
  });
});

const html = '  <!DOCTYPE html><html><body>Not here</body></html>';
const failure = (status: number, data: unknown) =>
  new HttpError(`Request failed with status code ${status}`, { url: '/students' } as RequestConfig, {
    response: { data, status, statusText: '', headers: {}, config: {} as RequestConfig },
  });

function roster(answers: { scope?: unknown; list?: unknown; create?: () => Promise<unknown> } = {}) {
  const http = {
    get: vi.fn(async (path: string, _params: Record<string, unknown>) => {
      if (path === '/school/scope') return answers.scope ?? { success: true, data: { neis_school_code: ' 7011001 ' } };
      return answers.list ?? { success: true, data: { students: [] } };
    }),
    post: vi.fn((_path: string, _body: unknown) => (answers.create ?? (async () => ({ success: true, data: {} })))()),
  } satisfies RosterHttp;
  const record = vi.fn();
  const warn = vi.fn();
  return { http, record, warn, deps: { http, record, log: { warn } } };
}

const joined = (name: string, over: Record<string, unknown> = {}) => ({
  type: 'student',
  userName: name,
  studentGrade: '5',
  studentClass: '1',
  studentNumber: '3',
  schoolCode: '7011001',
  ...over,
});

describe('roster registration', () => {
  const reasons = (record: ReturnType<typeof vi.fn>) =>
    record.mock.calls.map(([event]) => [event.eventCode, event.message, event.context.tags.reason]);

  it.each([
    ['number "0"', joined('김하나', { studentNumber: '0' }), undefined, 0, []],
    ['another school', joined('김하나', { schoolCode: 'X999999' }), undefined, 0, []],
    ['a missing class', joined('김하나', { studentClass: ' ' }), undefined, 0, []],
    [
      'a service refusal',
      joined('김하나'),
      async () => ({ success: false, error: 'quota_exceeded' }),
      1,
      [[ROSTER_EVENT, 'Roster auto-register rejected by server', 'quota_exceeded']],
    ],
    [
      'an HTML reply',
      joined('김하나'),
      async () => html,
      1,
      [[ROSTER_EVENT, 'Roster auto-register rejected by server', NOT_DEPLOYED]],
    ],
    [
      'a failed request with a JSON body',
      joined('김하나'),
      () => Promise.reject(failure(400, { success: false, error: 'invalid_seat_number' })),
      1,
      [[ROSTER_EVENT, 'Roster auto-register request failed', 'invalid_seat_number']],
    ],
    [
      'a school mismatch',
      joined('김하나'),
      () => Promise.reject(failure(403, { success: false, error: 'school_mismatch' })),
      1,
      [],
    ],
    [
      'a failed request without a body',
      joined('김하나'),
      () => Promise.reject(failure(502, '')),
      1,
      [[ROSTER_EVENT, 'Roster auto-register request failed', 'Request failed with status code 502']],
    ],
  ])('a student with %s', async (_name, profile, create, posts, records) => {
    const { deps, http, record } = roster({ create });
    await createRosterRegistration(deps).update(7, { s1: profile });
    expect(http.post).toHaveBeenCalledTimes(posts);
    if (posts)
      expect(http.post).toHaveBeenCalledWith('/students', {
        name: '김하나',
        current_grade: '5',
        current_class: '1',
        current_number: '3',
        school_code: '7011001',
      });
    expect(reasons(record)).toEqual(records);
  });

  it('reads the class roster once, skips students already on it, and tries each student once per room', async () => {
    const { deps, http } = roster({
      list: { success: true, data: { students: [{ name: ' 김하나 ', current_number: 3 }] } },
    });
    const registration = createRosterRegistration(deps);
    const clients = { s1: joined('김하나'), s2: joined('이둘', { studentNumber: '4' }), t: { type: 'teacher' } };
    await registration.update(7, clients);
    await registration.update(7, { ...clients, s3: joined('박셋', { studentNumber: '5' }) });
    const lists = http.get.mock.calls.filter(([path]) => path === '/students');
    expect(lists).toEqual([['/students', { grade: '5', class: '1', status: 'active', limit: 500 }]]);
    expect(http.post.mock.calls.map(([, body]) => (body as { name: string }).name)).toEqual(['이둘', '박셋']);
    await registration.update(8, clients); // a new room tries again
    expect(http.post).toHaveBeenCalledTimes(3);
    await createRosterRegistration(deps).update(0, clients); // no room id above 0: nothing
    expect(http.post).toHaveBeenCalledTimes(3);
  });

  it('registers nothing when the scope is unavailable', async () => {
    const { deps, http } = roster({ scope: html });
    await createRosterRegistration(deps).update(7, { s1: joined('김하나') });
    expect(http.post).not.toHaveBeenCalled();
  });

  it('creation refuses a seat number that is not a positive integer, and cuts long text errors', async () => {
    const { deps, http, record } = roster({ create: () => Promise.reject(failure(500, 'x'.repeat(400))) });
    const calls = createRosterCalls(deps);
    const candidate = { name: '김하나', current_grade: '5', current_class: '1', school_code: '7011001' };
    expect(await calls.create({ ...candidate, current_number: '0' })).toEqual({
      success: false,
      error: 'invalid_seat_number',
    });
    expect(reasons(record)).toEqual([
      [ROSTER_EVENT, 'Roster auto-register skipped: seat number is not a positive integer', 'invalid_seat_number'],
    ]);
    expect(http.post).not.toHaveBeenCalled();
    const reply = await calls.create({ ...candidate, current_number: '3' });
    expect(reply.error).toHaveLength(300);
  });
});

describe('in-class functions', () => {
  it.each([
    [{ isHost: true, hostId: null, clients: {} }, false],
    [{ isHost: false, hostId: 't', clients: { t: {} } }, false],
    [{ isHost: false, hostId: 't', hostConnectionLost: true, clients: { t: {} } }, true],
    [{ isHost: false, hostId: 't', starterId: 'w', clients: { w: {} } }, false],
    [{ isHost: false, hostId: 't', starterId: 'w', clients: {} }, true],
  ])('teacher absence of %j is %s', (room, absent) => {
    expect(isTeacherAbsent(room)).toBe(absent);
  });

  it('places the return button by view and role', () => {
    expect(returnButtonPlacement({ liveView: false, creatorOrViewOpen: false, isHost: true })).toBe('none');
    expect(returnButtonPlacement({ liveView: true, creatorOrViewOpen: true, isHost: true })).toBe('none');
    expect(returnButtonPlacement({ liveView: true, creatorOrViewOpen: false, isHost: true })).toBe('floating');
    expect(returnButtonPlacement({ liveView: true, creatorOrViewOpen: false, isHost: false })).toBe('top-bar');
  });

  it('the app-launcher subscription listens and removes both callbacks at once', () => {
    const offs = [vi.fn(), vi.fn()];
    const service = {
      ensureListenersSetup: vi.fn(),
      onAppLaunchRequested: vi.fn(() => offs[0]),
      onLaunchResult: vi.fn(() => offs[1]),
    };
    const stop = subscribeAppLauncher(service, { onLaunchRequested: vi.fn(), onLaunchResult: vi.fn() });
    expect(service.ensureListenersSetup).toHaveBeenCalled();
    stop();
    expect(offs.map((off) => off.mock.calls.length)).toEqual([1, 1]);
  });
});
