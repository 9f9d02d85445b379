import { afterEach, describe, expect, it } from 'vitest';
import { MsgType } from '../../services/socket/msgTypes';
import { TouchControlSocket } from '../../services/featureSockets/touchControlSocket';
import { FakeFeatureTransport } from '../../testing/fakeFeatureTransport';
import { FakeTimers } from '../../testing/fakeTimers';
import { advance, FakeBlocker } from '../../testing/landingFakes';
import { blockerTexts } from './landingSeams';
import { createTouchControlStudent, RELEASED, UNKNOWN_APPLY_ERROR } from './touchControlStudent';

const ROOM = 42;
const ME = 'student-a';
const HOST = 'teacher-1';
const stops: (() => void)[] = [];
afterEach(() => stops.splice(0).forEach((stop) => stop()));

function setup({ inShell = true, hostId = HOST }: { inShell?: boolean; hostId?: string | null } = {}) {
  const timers = new FakeTimers();
  const transport = new FakeFeatureTransport();
  const logs: string[] = [];
  const log = {
    log: () => undefined,
    warn: (...args: unknown[]) => void logs.push(String(args[0])),
    error: (...args: unknown[]) => void logs.push(String(args[0])),
  };
  const socket = new TouchControlSocket({ transport, timers, log });
  const blocker = new FakeBlocker();
  const student = createTouchControlStudent({
    socket,
    blocker,
    timers,
    inShell: () => inShell,
    texts: () => blockerTexts((key) => `t:${key}`),
    log,
    hostId: () => hostId,
  });
  student.setIdentity(ROOM, ME);
  stops.push(student.start());
  const request = (data: Record<string, unknown>) =>
    transport.success(MsgType.TOUCH_CONTROL, {
      roomId: ROOM,
      enabled: true,
      options: {},
      targetStudents: [],
      fromId: HOST,
      ...data,
    });
  const results = () => transport.sent.filter((m) => m.msgType === MsgType.TOUCH_CONTROL_RESULT).map((m) => m.body);
  const stateRequests = () => transport.sent.filter((m) => m.msgType === MsgType.TOUCH_CONTROL_STATE);
  const stateId = () => transport.lastBody(MsgType.TOUCH_CONTROL_STATE).requestId;
  return { timers, transport, socket, blocker, student, request, results, stateRequests, stateId, logs };
}

describe('control requests', () => {
  it("applies only the room host's requests, by the service's sender stamp", async () => {
    for (const [hostId, fromId, applied] of [
      ['teacher-1', 'student-b', 0],
      ['teacher-1', undefined, 0],
      [null, 'teacher-1', 0],
      ['teacher-1', 'teacher-1', 1],
    ] as const) {
      const s = setup({ hostId });
      s.request({ revision: 1e12, options: { lockScreen: true }, fromId });
      await advance(s.timers, 100);
      expect({ hostId, fromId, applied: s.blocker.enabled.length }).toEqual({ hostId, fromId, applied });
    }
  });

  it('applies a request for this student or for all, and ignores one for another student or room', async () => {
    const s = setup();
    s.request({ targetStudents: ['student-b'], revision: 1 });
    s.request({ roomId: 7, revision: 1 });
    await advance(s.timers, 100);
    expect(s.blocker.calls).toEqual([]);
    expect(s.results()).toEqual([]);

    s.request({ targetStudents: ['student-b', ME], revision: 1, options: { blockKeyboard: true } });
    await advance(s.timers, 100);
    expect(s.blocker.enabled).toHaveLength(1);
    expect(s.blocker.enabled[0]).toMatchObject({
      blockTouch: true,
      blockMouse: true,
      blockKeyboard: true,
      focusMode: false,
    });
    expect(s.blocker.enabled[0].localeTexts).toMatchObject({
      touchBlocking: 't:touchControl.overlay.touchBlocking',
      aiFocusLabel: 't:touchControl.title',
      controlReleased: 't:touchControl.overlay.controlReleased',
    });
    expect(s.results()).toEqual([
      {
        roomId: ROOM,
        revision: 1,
        success: true,
        enabled: true,
        appliedOptions: {
          blockTouch: true,
          blockMouse: true,
          blockKeyboard: true,
          focusMode: false,
          lockScreen: false,
        },
        retryable: false,
      },
    ]);
  });

  it('applies the same request once, drops a lower revision, and applies a newer one', async () => {
    const s = setup();
    s.request({ revision: 3 });
    s.request({ revision: 3 });
    await advance(s.timers, 100);
    s.request({ revision: 3 });
    s.request({ revision: 2, enabled: false });
    await advance(s.timers, 100);
    expect(s.blocker.calls).toEqual(['enable']);
    expect(s.results()).toHaveLength(1);

    s.request({ revision: 4, enabled: false });
    await advance(s.timers, 100);
    expect(s.blocker.calls).toEqual(['enable', 'disable']);
    expect(s.results().at(-1)).toMatchObject({ revision: 4, success: true, enabled: false, appliedOptions: RELEASED });
  });

  it('the same request heard again while it is being applied (a state answer) is applied and reported once', async () => {
    const s = setup();
    let release: () => void = () => undefined;
    const enable = s.blocker.enableBlock.bind(s.blocker);
    s.blocker.enableBlock = async (options) => {
      await new Promise<void>((resolve) => (release = resolve));
      return enable(options);
    };
    s.request({ revision: 5, options: { lockScreen: true } });
    await advance(s.timers, 10);
    s.request({ revision: 5, options: { lockScreen: true } });
    await advance(s.timers, 10);
    release();
    await advance(s.timers, 100);
    release();
    await advance(s.timers, 100);
    expect(s.blocker.enabled).toHaveLength(1);
    expect(s.results()).toHaveLength(1);
  });

  it('reports three failed enables as retryable true, true, false, at 0, 500 and 2,000 ms', async () => {
    const s = setup();
    s.blocker.failEnables = 3;
    s.blocker.failWith = { code: 'E_NATIVE' };
    s.request({ revision: 1 });
    await advance(s.timers, 10);
    expect(s.results()).toHaveLength(1);
    await advance(s.timers, 480);
    expect(s.results()).toHaveLength(1);
    await advance(s.timers, 20);
    expect(s.results()).toHaveLength(2);
    await advance(s.timers, 1_480);
    expect(s.results()).toHaveLength(2);
    await advance(s.timers, 100);
    expect(s.results().map((r) => [r.success, r.retryable, r.error, r.enabled])).toEqual([
      [false, true, UNKNOWN_APPLY_ERROR, false],
      [false, true, UNKNOWN_APPLY_ERROR, false],
      [false, false, UNKNOWN_APPLY_ERROR, false],
    ]);
    expect(s.logs).toContain('[useTouchControlStudent] Control apply failed after retries:');
    await advance(s.timers, 5_000);
    expect(s.blocker.calls).toEqual(['enable', 'enable', 'enable']);
  });

  it('a newer request during the wait between attempts wins alone', async () => {
    const s = setup();
    s.blocker.failEnables = 1;
    s.request({ revision: 1 });
    await advance(s.timers, 200);
    s.request({ revision: 2, options: { lockScreen: true } });
    await advance(s.timers, 3_000);
    expect(s.blocker.calls).toEqual(['enable', 'enable']);
    expect(s.results().map((r) => [r.revision, r.success])).toEqual([
      [1, false],
      [2, true],
    ]);
    expect(s.blocker.getCurrentOptions()).toMatchObject({ lockScreen: true, blockKeyboard: true });
  });

  it('focus mode alone locks only in the shell; switching it off hides the indicator', async () => {
    const web = setup({ inShell: false });
    web.request({ revision: 1, options: { blockTouch: false, blockMouse: false, focusMode: true } });
    await advance(web.timers, 100);
    expect(web.blocker.calls).toEqual(['disable']);
    expect(web.results()[0]).toMatchObject({ success: true, enabled: false });

    const shell = setup();
    shell.request({ revision: 1, options: { blockTouch: false, blockMouse: false, focusMode: true } });
    await advance(shell.timers, 50);
    shell.request({ revision: 2, options: { focusMode: false } });
    await advance(shell.timers, 100);
    expect(shell.blocker.calls).toEqual(['enable', 'enable', 'hideFocus']);
    expect(shell.results().map((r) => r.appliedOptions)).toEqual([
      { ...RELEASED, focusMode: true },
      { ...RELEASED, blockTouch: true, blockMouse: true },
    ]);
  });

  it('a new room forgets the last request and revision', async () => {
    const s = setup();
    s.request({ revision: 9 });
    await advance(s.timers, 50);
    s.student.setIdentity(43, ME);
    s.request({ roomId: 43, revision: 1, enabled: false });
    await advance(s.timers, 50);
    expect(s.blocker.calls).toEqual(['enable', 'disable']);
  });
});

describe('connection', () => {
  it('releases at once on a drop, applies the same request again after it, and syncs the effective state on reconnection', async () => {
    const s = setup();
    s.request({ revision: 5, options: { blockKeyboard: true } });
    await advance(s.timers, 50);
    s.student.onDisconnected();
    await advance(s.timers, 10);
    expect(s.blocker.isBlocked()).toBe(false);
    expect(s.results()).toHaveLength(1);

    s.request({ revision: 5, options: { blockKeyboard: true } });
    await advance(s.timers, 50);
    expect(s.blocker.calls).toEqual(['enable', 'disable', 'enable']);

    s.student.onDisconnected();
    await advance(s.timers, 10);
    s.student.onConnected();
    await advance(s.timers, 10);
    expect(s.stateRequests()).toHaveLength(1);
    s.transport.success(MsgType.TOUCH_CONTROL_STATE, {
      roomId: ROOM,
      requestId: s.stateId(),
      effectiveState: { enabled: true, revision: 5, options: { blockTouch: true, blockMouse: false } },
    });
    await advance(s.timers, 50);
    expect(s.blocker.getCurrentOptions()).toMatchObject({ blockTouch: true, blockMouse: false, blockKeyboard: false });
  });

  it('a drop with nothing locked changes nothing', async () => {
    const s = setup();
    s.student.onDisconnected();
    await advance(s.timers, 50);
    expect(s.blocker.calls).toEqual([]);
  });

  it('a sync request retries the state query at 0, 500 and 1,000 ms', async () => {
    const s = setup();
    s.transport.sendResult = false;
    s.socket.reinitializeListeners();
    await advance(s.timers, 10);
    expect(s.stateRequests()).toHaveLength(1);
    s.transport.sendResult = true;
    await advance(s.timers, 480);
    expect(s.stateRequests()).toHaveLength(1);
    await advance(s.timers, 20);
    expect(s.stateRequests()).toHaveLength(2);
    s.transport.deliver(MsgType.TOUCH_CONTROL_STATE, {
      status: 'error',
      message: 'nope',
      data: { requestId: s.stateId() },
    });
    await advance(s.timers, 1_000);
    expect(s.stateRequests()).toHaveLength(3);
    s.transport.success(MsgType.TOUCH_CONTROL_STATE, {
      roomId: ROOM,
      requestId: s.stateId(),
      effectiveState: { enabled: false, revision: 0 },
    });
    await advance(s.timers, 50);
    expect(s.blocker.calls).toEqual(['disable']);
    expect(s.results()[0]).toMatchObject({ revision: 0, success: true, enabled: false });
  });
});
