import { describe, expect, it, vi } from 'vitest';
import { CLASS_CONTROL_TEXTS, ClassControl, type ClassControlService } from './classControl';
import type { ClassStartedRecord } from './classService';

function setup({ connected = true, withService = true, replies = true } = {}) {
  const calls: unknown[][] = [];
  let started: ((record: ClassStartedRecord) => void) | null = null;
  let ended: ((record: Record<string, unknown>) => void) | null = null;
  const service: ClassControlService = {
    startClass: (...args) => (calls.push(['start', ...args]), replies),
    endClass: (...args) => (calls.push(['end', ...args]), replies),
    prepareTeacherHandoff: async (...args) => (calls.push(['prepare', ...args]), replies),
    claimTeacherHandoff: async () => {
      throw new Error('handoff refused');
    },
    endTeacherHandoff: async (...args) => (calls.push(['endHandoff', ...args]), replies),
    onClassStarted: (cb) => ((started = cb), () => (started = null)),
    onClassEnded: (cb) => ((ended = cb), () => (ended = null)),
  };
  const control = new ClassControl({
    service: () => (withService ? service : null),
    isConnected: () => connected,
    room: () => ({ roomId: 7, clientId: 'teacher-1', classStarted: false }),
    log: { warn: vi.fn() },
  });
  const stop = control.follow(service);
  return { control, calls, started: () => started, ended: () => ended, stop };
}

describe('class control', () => {
  it.each([
    ['no service', { withService: false }, CLASS_CONTROL_TEXTS.notConnected],
    ['a closed socket', { connected: false }, CLASS_CONTROL_TEXTS.notConnected],
    ['a refused request', { replies: false }, CLASS_CONTROL_TEXTS.startFailed],
    ['a sent request', {}, null],
  ])('starting with %s', (_name, options, error) => {
    const { control } = setup(options);
    expect(control.startClass()).toBe(error === null);
    expect(control.getState()).toMatchObject({ error, isLoading: false });
  });

  it('sends for the current room and client unless told otherwise; an end that is refused says so', () => {
    const { control, calls } = setup();
    control.startClass();
    control.startClass(9, 'someone');
    control.endClass();
    expect(calls).toEqual([
      ['start', 7, 'teacher-1'],
      ['start', 9, 'someone'],
      ['end', 7, 'teacher-1', 'normal_end'],
    ]);
    const refused = setup({ replies: false });
    expect(refused.control.endClass()).toBe(false);
    expect(refused.control.getState().error).toBe(CLASS_CONTROL_TEXTS.endFailed);
  });

  it('follows the started and ended notifications', () => {
    const { control, started, ended, stop } = setup();
    const record = { roomId: 7, classStarted: true, startedBy: 'teacher-1', startedAt: 'now', clientCount: 2 };
    started()!(record);
    expect(control.getState()).toMatchObject({ isClassStarted: true, classInfo: record });
    ended()!({});
    expect(control.getState()).toMatchObject({ isClassStarted: false, classInfo: null });
    stop();
    expect([started(), ended()]).toEqual([null, null]);
  });

  it('hand-offs pass the service answer through, and a failure becomes the error text', async () => {
    const { control, calls } = setup();
    await expect(control.prepareTeacherHandoff(7, 'wb-1')).resolves.toBe(true);
    await expect(control.endTeacherHandoff(7)).resolves.toBe(true);
    expect(calls).toEqual([
      ['prepare', 7, 'wb-1'],
      ['endHandoff', 7],
    ]);
    await expect(control.claimTeacherHandoff(7)).resolves.toBe(false);
    expect(control.getState()).toMatchObject({ error: 'handoff refused', isLoading: false });
    await expect(setup({ connected: false }).control.claimTeacherHandoff(7)).resolves.toBe(false);
  });
});
