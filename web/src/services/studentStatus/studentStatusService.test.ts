import { describe, expect, it } from 'vitest';
import { FakeFeatureTransport } from '../../testing/fakeFeatureTransport';
import { FakeTimers } from '../../testing/fakeTimers';
import { MsgType } from '../socket/msgTypes';
import { StudentStatusService, type StatusLanePort, type StatusRoom } from './studentStatusService';
import { IconBook, MAX_APP_ICONS, type DeviceStatusPort } from './statusReports';

const ME = 'student-b';
const HOST = 'teacher-1';
const clients = {
  [HOST]: { type: 'teacher' },
  'student-a': { type: 'student', userName: 'A' },
  [ME]: { type: 'student', userName: 'B' },
  'browser-1': { type: 'student', clientKind: 'browser_receiver' },
};
const studentRoom: StatusRoom = { roomId: 7, clientId: ME, hostId: HOST, isHost: false, classStarted: true, clients };
const hostRoom: StatusRoom = { ...studentRoom, clientId: HOST, isHost: true };

function setup(room: StatusRoom = studentRoom, device: DeviceStatusPort | null = null) {
  const timers = new FakeTimers();
  const transport = new FakeFeatureTransport();
  const lane = {
    negotiations: [] as string[],
    reports: [] as string[],
    syncs: [] as string[],
    followed: [] as (string | null)[],
    handlers: null as Parameters<NonNullable<StatusLanePort['follow']>>[1] | null,
  };
  const lanePort: StatusLanePort = {
    follow: (room, handlers) => {
      lane.followed.push(room.roomId === null ? null : `${room.roomId}/${room.clientId}/${room.hostId}`);
      lane.handlers = handlers;
    },
    requestNegotiation: (peer) => void lane.negotiations.push(peer),
    sendStatusToHost: (host) => void lane.reports.push(host),
    sendSyncRequest: (student) => void lane.syncs.push(student),
  };
  const logs: unknown[][] = [];
  const service = new StudentStatusService({
    timers,
    device,
    lane: lanePort,
    log: { log: () => undefined, warn: (...args: unknown[]) => void logs.push(args) },
  });
  service.attach(transport);
  service.setRoom(room);
  const errors: string[] = [];
  service.registerHandRaiseErrorToast((error) => errors.push(error));
  const lowered: number[] = [];
  service.onLoweredByTeacher(() => lowered.push(timers.now()));
  const sentOf = (msgType: number) => transport.sent.filter((m) => m.msgType === msgType);
  const confirm = (msgType: number, index = -1, data: Record<string, unknown> = {}) => {
    const sent = sentOf(msgType).at(index)!;
    transport.deliver(msgType, {
      status: 'success',
      requestId: sent.requestId,
      data:
        msgType === MsgType.HAND_RAISE ? { roomId: 7, clientId: ME, ...data } : { roomId: 7, ...sent.body, ...data },
    });
  };
  return { service, timers, transport, lane, logs, errors, lowered, sentOf, confirm };
}

describe('own hand', () => {
  it('request ids name the kind, the client, the time and a sequence', () => {
    const { service, timers, sentOf } = setup();
    service.raiseHand();
    expect(sentOf(MsgType.HAND_RAISE)[0]).toMatchObject({
      requestId: `hand-raise-${ME}-${timers.now()}-1`,
      body: { roomId: 7, clientId: ME, requestId: `hand-raise-${ME}-${timers.now()}-1` },
    });
  });

  // Presses, the replies and time passing, then what was sent and the hand at the end.
  const cases: {
    name: string;
    run(s: ReturnType<typeof setup>): void;
    raises: number;
    lowers: number;
    raised: boolean;
  }[] = [
    {
      name: 'raise pressed twice sends one raise',
      run: ({ service }) => {
        service.raiseHand();
        service.raiseHand();
      },
      raises: 1,
      lowers: 0,
      raised: true,
    },
    {
      name: 'lower pressed during a pending raise is sent after the confirmation',
      run: ({ service, sentOf, confirm }) => {
        service.raiseHand();
        service.lowerMyHand();
        expect(sentOf(MsgType.HAND_LOWER)).toHaveLength(0);
        confirm(MsgType.HAND_RAISE);
      },
      raises: 1,
      lowers: 1,
      raised: false,
    },
    {
      name: 'raise pressed during a pending lower is sent 700 ms after the confirmation',
      run: ({ service, timers, sentOf, confirm }) => {
        service.raiseHand();
        confirm(MsgType.HAND_RAISE);
        service.lowerMyHand();
        service.raiseHand();
        confirm(MsgType.HAND_LOWER);
        timers.advance(699);
        expect(sentOf(MsgType.HAND_RAISE)).toHaveLength(1);
        timers.advance(1);
      },
      raises: 2,
      lowers: 1,
      raised: true,
    },
    {
      name: 'raise, lower, raise while pending leaves nothing queued',
      run: ({ service, confirm }) => {
        service.raiseHand();
        service.lowerMyHand();
        service.raiseHand();
        confirm(MsgType.HAND_RAISE);
      },
      raises: 1,
      lowers: 0,
      raised: true,
    },
    {
      name: 'no reply in 8 s rolls back to the previous state',
      run: ({ service, timers }) => {
        service.raiseHand();
        timers.advance(7_999);
        expect(service.myHand().handRaised).toBe(true);
        timers.advance(1);
      },
      raises: 1,
      lowers: 0,
      raised: false,
    },
    {
      name: 'a lower unanswered in 8 s puts the hand back up',
      run: ({ service, timers, confirm }) => {
        service.raiseHand();
        confirm(MsgType.HAND_RAISE);
        service.lowerMyHand();
        expect(service.myHand().handRaised).toBe(false);
        timers.advance(8_000);
      },
      raises: 1,
      lowers: 1,
      raised: true,
    },
    {
      name: 'a refused send rolls back and frees the next press',
      run: ({ service, transport }) => {
        transport.sendResult = false;
        service.raiseHand();
        transport.sendResult = true;
        service.raiseHand();
      },
      raises: 2, // the fake records the refused one too
      lowers: 0,
      raised: true,
    },
    {
      name: 'a throwing send rolls back',
      run: ({ service, transport }) => {
        transport.sendResult = new Error('socket gone');
        service.raiseHand();
        transport.sendResult = true;
      },
      raises: 0,
      lowers: 0,
      raised: false,
    },
  ];
  it.each(cases)('$name', ({ run, raises, lowers, raised }) => {
    const s = setup();
    run(s);
    expect([s.sentOf(MsgType.HAND_RAISE).length, s.sentOf(MsgType.HAND_LOWER).length]).toEqual([raises, lowers]);
    expect(s.service.myHand().handRaised).toBe(raised);
  });

  it('a rolled-back operation takes its raise time back too, and a late reply changes nothing', () => {
    const s = setup();
    s.service.raiseHand();
    s.confirm(MsgType.HAND_RAISE, -1, { raisedAt: 1234 });
    expect(s.service.myHand()).toEqual({ handRaised: true, handRaisedAt: 1234 });
    s.service.lowerMyHand();
    s.timers.advance(8_000);
    expect(s.service.myHand()).toEqual({ handRaised: true, handRaisedAt: 1234 });
    expect(s.logs.flat().join(' ')).toContain('timeout');
    s.confirm(MsgType.HAND_LOWER);
    // The service did lower it after all: its word is the last one.
    expect(s.service.myHand().handRaised).toBe(false);
  });

  it.each([
    ['unsupported_msg_type', { message: 'unsupported_msg_type' }],
    ['the Korean text', { message: '지원하지 않는 메시지 타입입니다: 54' }],
    ['a code in the data', { data: { code: 'unsupported_msg_type' } }],
  ])('"%s" gives server_unsupported, then rate_limited for 10 s', (_name, error) => {
    const s = setup();
    s.service.raiseHand();
    s.transport.deliver(MsgType.HAND_RAISE, { status: 'error', ...error });
    expect(s.errors).toEqual(['server_unsupported']);
    expect(s.service.myHand().handRaised).toBe(false);
    s.timers.advance(9_999);
    s.service.raiseHand();
    s.service.lowerMyHand();
    expect(s.errors).toEqual(['server_unsupported', 'rate_limited', 'rate_limited']);
    expect(s.sentOf(MsgType.HAND_RAISE)).toHaveLength(1);
    s.timers.advance(1);
    s.service.raiseHand();
    expect(s.sentOf(MsgType.HAND_RAISE)).toHaveLength(2);
  });

  it('another error rolls back without blocking', () => {
    const s = setup();
    s.service.raiseHand();
    const requestId = s.sentOf(MsgType.HAND_RAISE)[0].requestId;
    s.transport.deliver(MsgType.HAND_RAISE, { status: 'error', message: 'not_in_room', requestId });
    expect([s.errors, s.service.myHand().handRaised]).toEqual([[], false]);
  });

  it('a lower by the teacher clears the hand and a pending follow-up, and tells the student', () => {
    const s = setup();
    s.service.raiseHand();
    s.confirm(MsgType.HAND_RAISE);
    s.transport.deliver(MsgType.HAND_LOWER, { status: 'success', data: { roomId: 7, targetClientId: ME } });
    expect([s.service.myHand().handRaised, s.lowered.length]).toEqual([false, 1]);
    // Its own lower is no lower by the teacher.
    s.service.raiseHand();
    s.confirm(MsgType.HAND_RAISE);
    s.service.lowerMyHand();
    s.confirm(MsgType.HAND_LOWER);
    expect(s.lowered).toHaveLength(1);
  });

  it('nothing goes out without a socket or room; leaving the room drops pending work; no class lowers all', () => {
    const s = setup({ ...studentRoom, roomId: null });
    s.service.raiseHand();
    expect(s.transport.sent).toEqual([]);
    s.service.setRoom(studentRoom);
    s.service.raiseHand();
    s.service.lowerMyHand();
    s.service.setRoom({ ...studentRoom, roomId: null });
    s.timers.advance(10_000);
    expect(s.logs).toEqual([]);
    expect(s.timers.count()).toBe(0);
    s.service.setRoom(studentRoom);
    s.service.raiseHand();
    s.confirm(MsgType.HAND_RAISE);
    s.service.setRoom({ ...studentRoom, classStarted: false });
    expect(s.service.myHand().handRaised).toBe(false);
  });
});

describe('teacher', () => {
  it('sees raises, lowers a hand and matches the reply; a second lower while pending is not sent', () => {
    const s = setup(hostRoom);
    s.transport.deliver(MsgType.HAND_RAISE, {
      status: 'success',
      data: { roomId: 7, clientId: 'student-a', raisedAt: 99 },
    });
    expect(s.service.getStudentStatus('student-a')).toMatchObject({ handRaised: true, handRaisedAt: 99 });
    s.service.lowerHand('student-a');
    s.service.lowerHand('student-a');
    expect(s.sentOf(MsgType.HAND_LOWER)).toHaveLength(1);
    expect(s.sentOf(MsgType.HAND_LOWER)[0].requestId).toMatch(/^hand-lower_by_teacher-teacher-1-\d+-1$/);
    expect(s.service.getStudentStatus('student-a')!.handRaised).toBe(false);
    // An unnamed reply finishes the oldest teacher lower.
    s.transport.deliver(MsgType.HAND_LOWER, { status: 'success', data: { roomId: 7 } });
    s.timers.advance(8_000);
    expect(s.service.getStudentStatus('student-a')!.handRaised).toBe(false);
    expect(s.logs).toEqual([]);
  });

  it('a refused teacher lower puts the hand back', () => {
    const s = setup(hostRoom);
    s.transport.deliver(MsgType.HAND_RAISE, { status: 'success', data: { clientId: 'student-a', raisedAt: 5 } });
    s.service.lowerHand('student-a');
    const { requestId } = s.sentOf(MsgType.HAND_LOWER)[0];
    s.transport.deliver(MsgType.HAND_LOWER, { status: 'error', message: 'forbidden', requestId });
    expect(s.service.getStudentStatus('student-a')).toMatchObject({ handRaised: true, handRaisedAt: 5 });
  });

  const report = (extra: Record<string, unknown> = {}) => ({
    roomId: 7,
    clientId: 'student-a',
    batteryLevel: -1,
    batteryCharging: false,
    isPc: true,
    foregroundApp: 'notepad',
    foregroundAppIcon: null,
    runningApps: ['notepad', 'calc'],
    screenInteractive: true,
    keyguardLocked: false,
    screenSharePermissionPending: false,
    timestamp: 1,
    ...extra,
  });

  it.each([
    ['identical 1 s apart update once', 1_000, {}, 1],
    ['identical 2.1 s apart update twice', 2_100, {}, 2],
    ['a changed application list 1 s apart updates twice', 1_000, { runningApps: ['notepad'] }, 2],
    ['a changed battery 1 s apart updates twice', 1_000, { batteryLevel: 40, isPc: false }, 2],
  ])('reports: %s', (_name, gap, change, updates) => {
    const s = setup(hostRoom);
    const before = s.service.getVersion();
    s.transport.success(MsgType.STUDENT_STATUS_REPORT, report());
    s.timers.advance(gap);
    s.transport.success(MsgType.STUDENT_STATUS_REPORT, report(change));
    expect(s.service.getVersion() - before).toBe(updates);
  });

  it('reuses an application icon, keeps a lost application once, and keys reports by the stamped sender', () => {
    const s = setup(hostRoom);
    const at = (ms: number) => s.timers.advance(ms);
    s.transport.success(MsgType.STUDENT_STATUS_REPORT, report({ foregroundAppIcon: 'data:image/png;base64,AA' }));
    at(3_000);
    s.transport.success(MsgType.STUDENT_STATUS_REPORT, report({ foregroundApp: 'calc' }));
    at(3_000);
    s.transport.success(MsgType.STUDENT_STATUS_REPORT, report());
    expect(s.service.getStudentStatus('student-a')!.foregroundAppIcon).toBe('data:image/png;base64,AA');
    at(3_000);
    s.transport.success(MsgType.STUDENT_STATUS_REPORT, report({ foregroundApp: null }));
    expect(s.service.getStudentStatus('student-a')!.foregroundApp).toBe('notepad');
    at(3_000);
    s.transport.success(MsgType.STUDENT_STATUS_REPORT, report({ foregroundApp: null }));
    expect(s.service.getStudentStatus('student-a')!.foregroundApp).toBeNull();
    // A lane report counts for the lane's peer, whatever its payload names.
    s.service.handleLaneReport('student-b', report({ clientId: 'student-a', batteryLevel: 12, isPc: false }));
    expect(s.service.getStudentStatus('student-b')).toMatchObject({ batteryLevel: 12, isPc: false });
    expect(s.service.getStudentStatus('student-a')!.batteryLevel).toBe(-1);
  });

  it('keeps the icons of the most recently seen applications only', () => {
    const book = new IconBook();
    book.take('notepad', 'data:notepad');
    for (let i = 0; i < MAX_APP_ICONS - 1; i++) book.take(`app-${i}`, `data:${i}`);
    // Seen again without an icon: notepad is now the newest, app-0 the oldest.
    expect(book.take('notepad', null)).toBe('data:notepad');
    book.take('one-more', 'data:more');
    expect([book.take('notepad', null), book.take('app-0', null), book.take('app-1', null)]).toEqual([
      'data:notepad',
      null,
      'data:1',
    ]);
  });

  it('asks every regular student 1 s after the class starts, over the lane and the service', () => {
    const s = setup({ ...hostRoom, classStarted: false });
    s.service.setRoom(hostRoom);
    s.timers.advance(999);
    expect(s.sentOf(MsgType.STUDENT_STATUS_REQUEST)).toEqual([]);
    s.timers.advance(1);
    expect(s.sentOf(MsgType.STUDENT_STATUS_REQUEST)[0].body).toEqual({
      roomId: 7,
      targetClientIds: ['student-a', ME],
    });
    expect(s.lane.syncs).toEqual(['student-a', ME]);
  });

  it('drops the statuses of clients that left', () => {
    const s = setup(hostRoom);
    s.transport.success(MsgType.STUDENT_STATUS_REPORT, report());
    const { 'student-a': _gone, ...rest } = clients;
    s.service.setRoom({ ...hostRoom, clients: rest });
    expect(s.service.getStudentStatus('student-a')).toBeNull();
  });
});

describe('reporting', () => {
  const device = (battery: unknown): DeviceStatusPort & { apps: string[] } => {
    const state = { apps: ['chrome', 'notepad'] };
    return {
      apps: state.apps,
      battery: async () => {
        if (battery instanceof Error) throw battery;
        return battery;
      },
      foregroundAppInfo: async () => ({ name: state.apps[0], iconDataUrl: 'data:image/png;base64,II' }),
      runningApps: async () => [...state.apps],
    };
  };
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

  it.each([
    ['no battery', { level: -1, charging: false }, -1, true],
    ['a failing battery call', new Error('Failed to get system power status'), -1, true],
    ['a level that is no number', { level: null, charging: true }, -1, true],
    ['a laptop', { level: 55, charging: true }, 55, false],
    ['an empty battery', { level: 0, charging: false }, 0, false],
  ])('%s reports its level and whether it is a PC', async (_name, battery, level, isPc) => {
    const s = setup(studentRoom, device(battery));
    await flush();
    expect(s.sentOf(MsgType.STUDENT_STATUS_REPORT)[0].body).toMatchObject({
      roomId: 7,
      clientId: ME,
      batteryLevel: level,
      isPc,
    });
  });

  it('reports now and every 5 s, the icon only when the application changed; the lane goes first', async () => {
    const dev = device({ level: -1, charging: false });
    const s = setup(studentRoom, dev);
    await flush();
    expect(s.lane.negotiations).toEqual([HOST]);
    s.timers.advance(5_000);
    await flush();
    dev.apps.reverse();
    s.timers.advance(5_000);
    await flush();
    const icons = s.sentOf(MsgType.STUDENT_STATUS_REPORT).map((m) => m.body.foregroundAppIcon);
    expect(icons).toEqual(['data:image/png;base64,II', null, 'data:image/png;base64,II']);
    expect(s.lane.reports).toEqual([HOST, HOST, HOST]);
    // A request naming it, or nobody, reports at once; one naming a classmate does not.
    s.transport.success(MsgType.STUDENT_STATUS_REQUEST, { roomId: 7, targetClientIds: ['student-a'] });
    s.transport.success(MsgType.STUDENT_STATUS_REQUEST, { roomId: 7, targetClientIds: [ME] });
    s.transport.success(MsgType.STUDENT_STATUS_REQUEST, { roomId: 7, targetClientIds: [] });
    await flush();
    expect(s.sentOf(MsgType.STUDENT_STATUS_REPORT)).toHaveLength(5);
  });

  it('the lane follows the room, and what comes over it counts like the service messages', async () => {
    const s = setup(studentRoom, device({ level: 5 }));
    await flush();
    s.lane.handlers!.onSyncRequest(HOST, { roomId: 7, targetClientIds: [ME], requestedAt: 1 });
    await flush();
    expect(s.sentOf(MsgType.STUDENT_STATUS_REPORT)).toHaveLength(2);
    s.service.setRoom({ ...studentRoom, roomId: null });
    expect(s.lane.followed).toEqual([`7/${ME}/${HOST}`, null]);
  });

  it.each([
    ['the host', hostRoom],
    ['a class not started', { ...studentRoom, classStarted: false }],
    ['a browser receiver', { ...studentRoom, clientId: 'browser-1' }],
  ])('%s does not report', async (_name, room) => {
    const s = setup(room, device({ level: 5 }));
    await flush();
    expect([s.service.isReporting(), s.sentOf(MsgType.STUDENT_STATUS_REPORT)]).toEqual([false, []]);
  });

  it('stops when the class ends', async () => {
    const s = setup(studentRoom, device({ level: 5 }));
    await flush();
    s.service.setRoom({ ...studentRoom, classStarted: false });
    s.timers.advance(20_000);
    await flush();
    expect(s.sentOf(MsgType.STUDENT_STATUS_REPORT)).toHaveLength(1);
    expect(s.timers.count()).toBe(0);
  });
});
