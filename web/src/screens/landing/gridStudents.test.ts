import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { MsgType } from '../../services/socket/msgTypes';
import { GridStudents, KICK_REASON, NEW_ROOM_CLEAR_REASON, type ThumbnailCache } from './gridStudents';
import { announceShare, createStudentActions } from './studentActions';

function thumbnails(): ThumbnailCache & { entries: Map<string, { thumbnail: unknown; lastUpdate: number }> } {
  const entries = new Map<string, { thumbnail: unknown; lastUpdate: number }>();
  return {
    entries,
    get: (id) => entries.get(id) ?? null,
    delete: (id) => void entries.delete(id),
    clear: () => entries.clear(),
  };
}

function setup() {
  const timers = new FakeTimers();
  const cache = thumbnails();
  const notices: [string, string][] = [];
  const sent: [number, unknown][] = [];
  const cleared: string[] = [];
  let sendOk = true;
  const grid = new GridStudents({
    timers,
    thumbnails: cache,
    send: (msgType, body) => (sent.push([msgType, body]), sendOk),
    notify: (channel, message) => notices.push([channel, message]),
    t: (key, params) => `${key}${params ? JSON.stringify(params) : ''}`,
    clearActiveStreams: (reason) => cleared.push(reason),
    log: { warn: () => undefined },
  });
  const clients = {
    teacher: { type: 'teacher', userName: 'T' },
    s1: { type: 'student', userName: 'Mina', studentNumber: '7' },
    s2: { type: 'student' },
  };
  return { timers, cache, notices, sent, cleared, grid, clients, failSends: () => (sendOk = false) };
}

describe('join and leave notices', () => {
  it('records the first snapshot silently, then notifies joins and leaves by name or id', () => {
    const { grid, notices, clients } = setup();
    grid.updateRoom(1, clients, Object.keys(clients), true);
    expect(notices).toEqual([]);
    grid.updateRoom(
      1,
      { teacher: clients.teacher, s2: clients.s2, s3: { type: 'student', userName: 'Jun' } },
      [],
      true,
    );
    expect(notices).toEqual([
      ['student_join', 'monitoring.studentJoined{"name":"Jun"}'],
      ['student_leave', 'monitoring.studentLeft{"name":"Mina"}'],
    ]);
  });
});

describe('placeholders', () => {
  it('appears at 2,500 ms with the profile and the cached thumbnail, not at 2,499 ms', () => {
    const { grid, timers, cache, clients } = setup();
    grid.updateRoom(1, clients, [], true);
    grid.updateActiveStreams(['s1', 's2']);
    cache.entries.set('s1', { thumbnail: 'jpeg', lastUpdate: 42 });
    const left = timers.now();
    grid.updateActiveStreams(['s2']);
    timers.advance(2_499);
    expect(grid.placeholders()).toEqual([]);
    timers.advance(1);
    expect(grid.placeholders()).toEqual([
      {
        clientId: 's1',
        clientName: 'Mina',
        clientProfile: clients.s1,
        studentNumber: 7,
        thumbnail: 'jpeg',
        lastUpdate: 42,
        isDisconnected: true,
        disconnectedAt: left + 2_500,
      },
    ]);
    expect(grid.listed()).toEqual(['s2', 's1']);
  });

  it('falls back to the id and now for an unknown student without thumbnail', () => {
    const { grid, timers } = setup();
    grid.updateActiveStreams(['x']);
    grid.updateActiveStreams([]);
    timers.advance(2_500);
    expect(grid.placeholders()[0]).toMatchObject({
      clientName: 'x',
      clientProfile: { type: 'student', userName: 'x' },
      thumbnail: null,
      lastUpdate: timers.now(),
    });
    expect(grid.placeholders()[0]).not.toHaveProperty('studentNumber');
  });

  it('a student back in time gets none; one back later loses placeholder and thumbnail', () => {
    const { grid, timers, cache } = setup();
    grid.updateActiveStreams(['s1']);
    grid.updateActiveStreams([]);
    timers.advance(2_000);
    grid.updateActiveStreams(['s1']);
    timers.advance(5_000);
    expect(grid.placeholders()).toEqual([]);

    grid.updateActiveStreams([]);
    timers.advance(2_500);
    cache.entries.set('s1', { thumbnail: 't', lastUpdate: 1 });
    grid.updateActiveStreams(['s1']);
    expect(grid.placeholders()).toEqual([]);
    expect(cache.entries.has('s1')).toBe(false);
  });

  it('hidden students get none and are shown again when their stream returns', () => {
    const { grid, timers } = setup();
    grid.updateActiveStreams(['s1']);
    grid.toggleHidden('s1');
    expect(grid.listed()).toEqual([]);
    grid.updateActiveStreams([]);
    timers.advance(3_000);
    expect(grid.placeholders()).toEqual([]);
    grid.updateActiveStreams(['s1']);
    expect(grid.hidden()).toEqual([]);
    expect(grid.listed()).toEqual(['s1']);
  });

  it('drops placeholders of students listed again among the clients while the class runs', () => {
    const { grid, timers, clients } = setup();
    grid.updateRoom(1, clients, [], false);
    grid.updateActiveStreams(['s1']);
    grid.updateActiveStreams([]);
    timers.advance(2_500);
    grid.updateRoom(1, clients, ['s1'], false);
    expect(grid.placeholders()).toHaveLength(1);
    grid.updateRoom(1, clients, ['s1'], true);
    expect(grid.placeholders()).toEqual([]);
  });

  it('with the automatic removal at 60,000 ms a placeholder goes after 60 s and by 70 s', () => {
    const { grid, timers, cache } = setup();
    grid.setAutoRemoveTimeout(60_000);
    timers.advance(3_000); // the sweep is not aligned with the placeholder
    grid.updateActiveStreams(['s1']);
    grid.updateActiveStreams([]);
    timers.advance(2_500);
    cache.entries.set('s1', { thumbnail: 't', lastUpdate: 1 });
    timers.advance(60_000);
    expect(grid.placeholders()).toHaveLength(1);
    timers.advance(10_000);
    expect(grid.placeholders()).toEqual([]);
    expect(cache.entries.has('s1')).toBe(false);
  });

  it('without a timeout placeholders stay', () => {
    const { grid, timers } = setup();
    grid.setAutoRemoveTimeout(60_000);
    grid.setAutoRemoveTimeout(0);
    grid.updateActiveStreams(['s1']);
    grid.updateActiveStreams([]);
    timers.advance(600_000);
    expect(grid.placeholders()).toHaveLength(1);
    expect(timers.count()).toBe(0);
  });
});

describe('hide, remove, kick, the list and a new room', () => {
  it('hiding drops the placeholder and thumbnail; remove hides; unhide all lists them again', () => {
    const { grid, timers, cache } = setup();
    grid.updateActiveStreams(['s1', 's2', 's3']);
    grid.updateActiveStreams(['s3']);
    timers.advance(2_500);
    cache.entries.set('s1', { thumbnail: 't', lastUpdate: 1 });
    cache.entries.set('s2', { thumbnail: 't', lastUpdate: 1 });
    grid.toggleHidden('s1');
    grid.remove('s2');
    expect(grid.placeholders()).toEqual([]);
    expect(grid.hidden()).toEqual(['s1', 's2']);
    expect(cache.entries.size).toBe(0);
    expect(grid.listed()).toEqual(['s3']);
    grid.toggleHidden('s1');
    expect(grid.hidden()).toEqual(['s2']);
    grid.unhideAll();
    expect(grid.hidden()).toEqual([]);
  });

  it('kick sends KICK_CLIENT and removes only once sent', async () => {
    const { grid, sent, clients, failSends } = setup();
    grid.updateRoom(5, clients, [], true);
    grid.updateActiveStreams(['s1', 's2']);
    expect(await grid.kick('s1')).toBe(true);
    expect(sent).toEqual([[MsgType.KICK_CLIENT, { roomId: 5, targetClientId: 's1', reason: KICK_REASON }]]);
    expect(grid.hidden()).toEqual(['s1']);
    failSends();
    expect(await grid.kick('s2')).toBe(false);
    expect(grid.hidden()).toEqual(['s1']);
  });

  it('every student of the room has a card, streaming or not, however long ago they joined', () => {
    const { grid } = setup();
    let changes = 0;
    grid.subscribe(() => void (changes += 1));
    // Students already in the room when the screen first sees it, and none of them streaming yet.
    grid.updateRoom(5, { teacher: { type: 'teacher' }, s1: { type: 'student' }, s2: { type: 'student' } }, [], true);
    expect(grid.listed()).toEqual(['s1', 's2']);
    expect(changes).toBe(1);
    // A stream comes first, a later joiner last; the teacher never has a card.
    grid.updateActiveStreams(['s2']);
    grid.updateRoom(5, { s1: { type: 'student' }, s2: { type: 'student' }, s3: { type: 'student' } }, [], true);
    expect(grid.listed()).toEqual(['s2', 's1', 's3']);
    expect(changes).toBe(2);
    grid.toggleHidden('s1');
    expect(grid.listed()).toEqual(['s2', 's3']);
  });

  it('a group filter narrows the list to its members', () => {
    const { grid } = setup();
    grid.updateActiveStreams(['a', 'b', 'c']);
    expect(grid.listed({ filter: 'g1', members: ['c', 'a'] })).toEqual(['a', 'c']);
    expect(grid.listed({ filter: 'all', members: ['c'] })).toEqual(['a', 'b', 'c']);
  });

  it('a new room clears streams, placeholders, hidden set, thumbnails and the roster', () => {
    const { grid, timers, cache, cleared, notices, clients } = setup();
    grid.updateRoom(1, clients, [], true);
    expect(cleared).toEqual([]);
    grid.updateActiveStreams(['s1', 's2']);
    grid.updateActiveStreams(['s2']);
    timers.advance(2_500);
    grid.toggleHidden('s2');
    cache.entries.set('s9', { thumbnail: 't', lastUpdate: 1 });
    grid.updateRoom(2, clients, [], true);
    expect(cleared).toEqual([NEW_ROOM_CLEAR_REASON]);
    expect([grid.placeholders(), grid.hidden(), cache.entries.size]).toEqual([[], [], 0]);
    expect(notices).toEqual([]);
  });
});

describe('wake, restart and share notices', () => {
  function actions(withSocket = true) {
    const timers = new FakeTimers();
    const sent: [number, unknown][] = [];
    const toasts: string[] = [];
    const dispatched: unknown[][] = [];
    const warnings: string[] = [];
    const api = createStudentActions({
      timers,
      send: withSocket ? (msgType, body) => (sent.push([msgType, body]), true) : null,
      inShell: () => true,
      dispatchReceiveContext: (...args) => dispatched.push(args),
      toast: (_type, message) => toasts.push(message),
      t: (key, params) => `${key}${params ? JSON.stringify(params) : ''}`,
      nameOf: (id) => (id === 's1' ? 'Mina' : id),
      log: { warn: (message: string) => warnings.push(message) },
    });
    return { timers, sent, toasts, dispatched, warnings, api };
  }

  it('wakes once per room and student in 3 s, with its request id', () => {
    const { timers, sent, api } = actions();
    expect(api.wake(3, 's1')).toBe(true);
    timers.advance(2_999);
    expect(api.wake(3, 's1')).toBe(false);
    expect(api.wake(3, 's2')).toBe(true);
    expect(api.wake(4, 's1')).toBe(true);
    timers.advance(1);
    expect(api.wake(3, 's1')).toBe(true);
    expect(sent[0]).toEqual([
      MsgType.WAKE_STUDENT_SCREEN,
      { roomId: 3, targetStudents: ['s1'], requestId: `wake-screen-3-s1-${timers.now() - 3_000}` },
    ]);
    expect(sent).toHaveLength(4);
  });

  it('shows the wake failure only for a successful result of this room that left the screen unusable', () => {
    const { toasts, api } = actions();
    const result = (status: string, data: Record<string, unknown>) => ({
      msgType: MsgType.WAKE_STUDENT_SCREEN_RESULT,
      status,
      data,
    });
    api.onWakeResult(3, result('success', { roomId: 3, clientId: 's1', success: true, screenInteractive: true }));
    api.onWakeResult(3, result('success', { roomId: 4, clientId: 's1', success: false }));
    api.onWakeResult(3, result('error', { roomId: 3, clientId: 's1', success: false }));
    expect(toasts).toEqual([]);
    api.onWakeResult(3, result('success', { roomId: 3, clientId: 's1', success: true, screenInteractive: false }));
    api.onWakeResult(3, result('success', { roomId: '3', clientId: 's2', success: false }));
    expect(toasts).toEqual(['monitoring.wakeScreenFailed{"name":"Mina"}', 'monitoring.wakeScreenFailed{"name":"s2"}']);
  });

  it('restarts once per room and student in 8 s: dispatch, then the request', () => {
    const { timers, sent, dispatched, api } = actions();
    expect(api.restart(3, 's1')).toBe(true);
    timers.advance(7_999);
    expect(api.restart(3, 's1')).toBe(false);
    expect(dispatched).toEqual([
      [
        's1',
        'monitoring:manual-restart',
        { forceRedelivery: true, reentryIntent: 'manual-restart', restartRequired: true },
      ],
    ]);
    expect(sent).toEqual([[MsgType.REQUEST_SCREEN_SHARE_RESTART, { roomId: 3, targetStudents: ['s1'] }]]);
    timers.advance(1);
    expect(api.restart(3, 's1')).toBe(true);
  });

  it('warns without a socket', () => {
    const { warnings, api } = actions(false);
    expect(api.restart(3, 's1')).toBe(false);
    expect(api.wake(3, 's1')).toBe(false);
    expect(warnings).toEqual(['[Default] Socket not ready, cannot send restart request']);
  });

  it.each([
    [
      'started',
      'sess',
      { active: true, sessionId: 'sess', presenterName: 'Mina' },
      'monitoring.studentPresentationStarted{"name":"Mina"}',
    ],
    [
      'stopped',
      'sess',
      { active: true, sessionId: 'sess', presenterName: null },
      'monitoring.studentPresentationEndedUnnamed',
    ],
    ['started', 'sess', { active: true, sessionId: 'other', presenterName: 'Mina' }, 'monitoring.screenShareStarted'],
    ['stopped', 'sess', { active: false, sessionId: 'sess', presenterName: 'Mina' }, 'monitoring.screenShareStopped'],
    ['started', null, null, 'monitoring.screenShareStarted'],
  ] as const)(
    'share %s (%s) reads the chosen text in a toast and on "screen_share"',
    (phase, session, presentation, text) => {
      const seen: string[] = [];
      announceShare(
        {
          t: (key, params) => `${key}${params ? JSON.stringify(params) : ''}`,
          toast: (type, message) => seen.push(`${type}:${message}`),
          notify: (channel, message) => seen.push(`${channel}:${message}`),
        },
        phase,
        session,
        presentation,
      );
      expect(seen).toEqual([`info:${text}`, `screen_share:${text}`]);
    },
  );
});
