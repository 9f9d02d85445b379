import { describe, expect, it } from 'vitest';
import { MsgType } from '../../services/socket/msgTypes';
import { FakeTimers } from '../../testing/fakeTimers';
import type { AlertButton, AlertOptions } from '../../ui/appAlert';
import {
  CLASS_ENDED_EVENT,
  CLASS_ENDED_NAVIGATE_MS,
  createClassHandlers,
  NON_USER_LEAVE_REFUSED,
  type ClassHandlersDeps,
  type HandlerRoom,
} from './classHandlers';
import { EXPEL_SEND_LIMIT_MS } from './expelStudents';
import { advance } from '../../testing/landingFakes';

interface Alert {
  title: string;
  message: string;
  buttons: AlertButton[];
  options?: AlertOptions;
}

function setup(overrides: Partial<ClassHandlersDeps> = {}, room: Partial<HandlerRoom> = {}) {
  const timers = new FakeTimers();
  const record: string[] = [];
  const warnings: unknown[][] = [];
  const toasts: [string, string][] = [];
  const alerts: Alert[] = [];
  const sent: { msgType: number; body: unknown }[] = [];
  const state: HandlerRoom = {
    roomId: 5,
    roomCode: '123456',
    currentClientId: 'teacher-1',
    classStarted: true,
    clients: {
      'teacher-1': { type: 'teacher', userName: '김' },
      'student-a': { type: 'student', userName: '가' },
      'student-b': { type: 'student', userName: '나' },
    },
    ...room,
  };
  let confirmAnswer = true;
  const deps: ClassHandlersDeps = {
    timers,
    room: () => state,
    isHost: () => true,
    isTeacher: () => true,
    leaveRoom: async () => void record.push('leaveRoom'),
    quickCleanup: async () => void record.push('quickCleanup'),
    classEndCleanup: async () => void record.push('classEndCleanup'),
    endClass: (roomId, by, reason) => (record.push(`endClass ${roomId} ${by} ${reason}`), true),
    prepareTeacherHandoff: async () => (record.push('prepareHandoff'), true),
    endTeacherHandoff: async () => (record.push('endHandoff'), true),
    endWhiteboardTeacherSession: async () => void record.push('endWhiteboardSession'),
    beginHostExpelExit: (roomId) => void record.push(`beginHostExpelExit ${roomId}`),
    transport: () => ({ sendMessage: (msgType, body) => (sent.push({ msgType, body }), true) }),
    screenShare: { isSharing: () => false, stopScreenShare: async () => undefined },
    navigation: {
      reset: (route, params) => void record.push(`reset ${route} ${JSON.stringify(params ?? null)}`),
      currentRoute: () => 'Landing',
    },
    showMessage: (text) => void record.push(`show ${text}`),
    hideMessage: () => void record.push('hide'),
    emit: (name, detail) => void record.push(`emit ${name} ${JSON.stringify(detail)}`),
    t: (key, ...args) => (args.length ? `${key} ${JSON.stringify(args[0])}` : key),
    toast: (type, message) => void toasts.push([type, message]),
    dialogs: {
      alert: (title, message, buttons = [], options) => void alerts.push({ title, message, buttons, options }),
      confirm: async () => confirmAnswer,
    },
    log: {
      log: () => undefined,
      warn: (...args) => void warnings.push(args),
      error: (...args) => void warnings.push(args),
    },
    ...overrides,
  };
  const handlers = createClassHandlers(deps);
  const press = (text: string) => alerts.at(-1)!.buttons.find((b) => b.text === text)!.onPress!();
  return {
    timers,
    record,
    warnings,
    toasts,
    alerts,
    sent,
    handlers,
    press,
    state,
    answer: (value: boolean) => void (confirmAnswer = value),
  };
}

describe('leave', () => {
  it('is refused when not the user’s while a teacher’s class runs', async () => {
    const s = setup();
    expect(await s.handlers.leave({ userInitiated: false })).toBe(false);
    expect(s.warnings).toEqual([[NON_USER_LEAVE_REFUSED]]);
    expect(NON_USER_LEAVE_REFUSED).toBe('[useClassHandlers]  Blocking non-user teacher leave during active class');
    expect(s.record).toEqual(['emit live-mode-changed false', 'emit teacher-info-changed null']);
  });

  it.each([
    ['a student, not by the user', { isTeacher: () => false, isHost: () => false }, {}, false],
    ['a teacher before the class started', {}, { classStarted: false }, false],
    ['a teacher by the user', {}, {}, true],
  ] as const)('goes ahead for %s', async (_name, deps, room, userInitiated) => {
    const s = setup(deps, room);
    expect(await s.handlers.leave({ userInitiated })).toBe(true);
    expect(s.record.slice(2)).toEqual(['show monitoring.cleaningUp', 'leaveRoom', 'reset ClassSelection null', 'hide']);
  });

  it('a failing leave runs the quick clean-up and resets anyway; on JoinClass it stays', async () => {
    const failing = setup({ leaveRoom: async () => Promise.reject(new Error('gone')) });
    await failing.handlers.leave();
    expect(failing.record.slice(2)).toEqual([
      'show monitoring.cleaningUp',
      'quickCleanup',
      'reset ClassSelection null',
      'hide',
    ]);

    const joining = setup({
      navigation: { reset: () => void joining.record.push('reset'), currentRoute: () => 'JoinClass' },
    });
    await joining.handlers.leave({ message: 'bye' });
    expect(joining.record.slice(2)).toEqual(['show bye', 'leaveRoom', 'hide']);
  });
});

describe('leave confirm and expel', () => {
  it('the host confirms with the expel box on: one KICK_CLIENT per student, the toast, then the leave', async () => {
    const s = setup();
    const done = s.handlers.requestLeave();
    expect(s.alerts[0]).toMatchObject({ title: 'monitoring.leaveClass', message: 'monitoring.confirmLeaveClass' });
    expect(s.alerts[0].options?.checkbox).toMatchObject({ value: true, label: 'monitoring.leaveWithExpelCheckbox' });
    s.press('common.leave');
    await done;
    expect(s.sent).toEqual([
      { msgType: MsgType.KICK_CLIENT, body: { roomId: 5, targetClientId: 'student-a', reason: 'class_ended' } },
      { msgType: MsgType.KICK_CLIENT, body: { roomId: 5, targetClientId: 'student-b', reason: 'class_ended' } },
    ]);
    expect(s.toasts).toEqual([['info', 'monitoring.leaveWithExpelToast {"count":2}']]);
    expect(s.record).toContain('beginHostExpelExit 5');
    expect(s.record.at(-2)).toBe('reset ClassSelection null');
  });

  it('unticking the box leaves without expelling; a participant gets no box', async () => {
    const host = setup();
    const done = host.handlers.requestLeave();
    host.alerts[0].options!.checkbox!.onChange!(false);
    host.press('common.leave');
    await done;
    expect(host.sent).toEqual([]);
    expect(host.record).toContain('leaveRoom');

    const student = setup({ isHost: () => false, isTeacher: () => false }, { currentClientId: 'student-a' });
    void student.handlers.requestLeave();
    expect(student.alerts[0].options?.checkbox).toBeUndefined();
  });

  it('stops the own share first and logs the three expel codes', async () => {
    const s = setup({
      screenShare: { isSharing: () => true, stopScreenShare: async () => Promise.reject(new Error('stuck')) },
      transport: () => ({ sendMessage: () => new Promise<boolean>(() => undefined) }),
    });
    const outcome = s.handlers.expel();
    await advance(s.timers, EXPEL_SEND_LIMIT_MS - 10);
    expect(s.warnings.map((w) => w[0])).toEqual(['[useClassHandlers] TEACHER_LEAVE_EXPEL_SHARE_STOP_FAILED']);
    await advance(s.timers, 20);
    expect(await outcome).toEqual({ sent: 0, failed: 0, timedOut: true });
    expect(s.warnings.map((w) => w[0])).toContain('[useClassHandlers] TEACHER_LEAVE_EXPEL_SEND_TIMEOUT');

    const noSocket = setup({ transport: () => null });
    expect(await noSocket.handlers.expel()).toBeNull();
    expect(noSocket.warnings).toEqual([['[useClassHandlers] TEACHER_LEAVE_EXPEL_NO_TRANSPORT']]);
  });

  it('with a whiteboard in the room: keep hands over and leaves, end expels and ends the hand-off', async () => {
    const whiteboard = { 'whiteboard-1': { type: 'teacher', clientKind: 'whiteboard_receiver' } };
    const keep = setup({}, { clients: { ...setup().state.clients, ...whiteboard } });
    const kept = keep.handlers.requestLeave();
    expect(keep.alerts[0].message).toBe('monitoring.leaveClassWithWhiteboardGuide');
    keep.press('monitoring.keepOnWhiteboard');
    await kept;
    expect(keep.record).toContain('prepareHandoff');
    expect(keep.sent).toEqual([]);
    expect(keep.record).toContain('leaveRoom');

    const end = setup(
      { endTeacherHandoff: async () => false },
      { clients: { ...setup().state.clients, ...whiteboard } },
    );
    const ended = end.handlers.requestLeave();
    end.press('monitoring.endClass');
    await ended;
    expect(end.sent).toHaveLength(2);
    expect(end.toasts.at(-1)).toEqual(['error', 'monitoring.whiteboardEndFailed']);
    expect(end.record).not.toContain('leaveRoom');
  });
});

describe('end class and class ended', () => {
  const refuse = (): boolean => false;
  const fail = (): boolean => {
    throw new Error('x');
  };
  it.each<[string, () => boolean, string[][]]>([
    ['sent', () => true, [['info', 'monitoring.endingClass']]],
    [
      'refused',
      refuse,
      [
        ['info', 'monitoring.endingClass'],
        ['error', 'monitoring.failedToEndClass'],
      ],
    ],
    [
      'throwing',
      fail,
      [
        ['info', 'monitoring.endingClass'],
        ['error', 'monitoring.errorDuringEndClass'],
      ],
    ],
  ])('end class %s', async (_name, endClass, toasts) => {
    const s = setup({ endClass });
    await s.handlers.requestEndClass();
    expect(s.toasts).toEqual(toasts);
  });

  it('a declined confirm ends nothing; a confirmed one ends with "normal_end"', async () => {
    const s = setup();
    s.answer(false);
    await s.handlers.requestEndClass();
    expect(s.record).toEqual([]);
    s.answer(true);
    await s.handlers.requestEndClass();
    expect(s.record).toEqual(['endClass 5 teacher-1 normal_end']);
  });

  it.each([
    [{ reason: 'host_disconnect' }, 'screen.class.waiting.notification.classEndedHostDisconnect'],
    [{ reason: 'emergency_stop' }, 'screen.class.waiting.notification.classEndedEmergency'],
    [
      { reason: 'normal_end', endedBy: 'teacher-1', endedByProfile: { userName: '김' } },
      'screen.class.waiting.notification.classEnded {"name":"김"}',
    ],
  ])(
    'class ended %j: its text, the teacher off the title bar, the end noted, the clean-up, the waiting room after 300 ms',
    async (notice, text) => {
      const s = setup({}, { currentClientId: 'student-a' });
      s.handlers.onClassEnded(notice);
      s.handlers.onClassEnded(notice);
      expect(s.toasts[0][1].startsWith(text)).toBe(true);
      expect(s.toasts).toHaveLength(1);
      const ended = [
        'emit teacher-info-changed null',
        `emit ${CLASS_ENDED_EVENT} ${JSON.stringify({ roomId: 5, text: s.toasts[0][1] })}`,
        'classEndCleanup',
      ];
      await advance(s.timers, CLASS_ENDED_NAVIGATE_MS - 10);
      expect(s.record).toEqual(ended);
      await advance(s.timers, 10);
      expect(s.record).toEqual([...ended, 'reset WaitingRoom {"roomId":5,"roomCode":"123456","clientId":"student-a"}']);
    },
  );
});
