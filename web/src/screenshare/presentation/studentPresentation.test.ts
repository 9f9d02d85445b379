import { afterEach, describe, expect, it } from 'vitest';
import { FakeTimers, runOnFakeTime } from '../../testing/fakeTimers';
import { MsgType, type SocketEnvelope } from '../../services/socket/msgTypes';
import { getPresentationSource, setPresentationSource } from './currentSource';
import { InputLockRegistry, type ReleasedLock } from './inputLocks';
import { presentationErrorKey } from './presentationErrors';
import { PresentationRequests } from './presentationRequest';
import { StudentPresentation, type PresentationRoom } from './studentPresentation';

const ROOM = 7;
const STUDENT = 'student-1';
type Reply = 'confirm' | 'error' | 'wrong-session' | 'silent' | 'unsendable';

function liveStream(): MediaStream {
  return { getVideoTracks: () => [{ readyState: 'live' }] } as unknown as MediaStream;
}

function harness(
  opts: {
    room?: Partial<PresentationRoom>;
    mode?: string;
    reply?: Reply;
    noAccessor?: boolean;
    stream?: 'none' | 'stalled';
  } = {},
) {
  const timers = new FakeTimers();
  const log: string[] = [];
  const sent: Record<string, unknown>[] = [];
  let handler: ((e: SocketEnvelope) => void) | null = null;
  let reply: Reply = opts.reply ?? 'confirm';
  const transport = {
    sendMessage: (msgType: number, body: unknown) => {
      if (msgType !== MsgType.STUDENT_PRESENTATION || reply === 'unsendable') return false;
      const request = body as Record<string, unknown>;
      sent.push(request);
      const data = {
        requestId: request.requestId,
        roomId: request.roomId,
        active: request.action === 'start',
        sessionId: reply === 'wrong-session' ? 'other' : request.action === 'start' ? request.sessionId : null,
        studentId: request.studentId,
        revision: sent.length,
      };
      if (reply !== 'silent')
        queueMicrotask(() =>
          handler?.({ msgType, status: reply === 'error' ? 'error' : 'success', data } as SocketEnvelope),
        );
      return true;
    },
    onMessageType: (_type: number, h: (e: SocketEnvelope) => void) => {
      handler = h;
      return () => undefined;
    },
  };
  const requests = new PresentationRequests(timers, { hostId: () => 'teacher-1', log: { warn: () => undefined } });
  requests.attach(transport);
  const locks = new InputLockRegistry();
  const lockState: Record<string, boolean> = {
    focusMode: false,
    lockScreen: false,
    blockTouch: false,
    blockMouse: false,
    blockKeyboard: true,
  };
  const patches: { values: Record<string, boolean>; source: string }[] = [];
  const accessor = {
    current: () => ({ ...lockState }),
    patch: async (roomId: number | string, ids: string[], values: Record<string, boolean>, source: string) => {
      patches.push({ values, source });
      Object.assign(lockState, values);
      locks.announce({ roomId, clientIds: ids, values });
    },
  };
  if (!opts.noAccessor) locks.register(accessor);
  let sharing = false;
  const shareResults = { start: true };
  let ack: (ok: boolean) => void = () => undefined;
  const ackMode = { auto: true };
  const room: PresentationRoom = { roomId: ROOM, classStarted: true, isHost: true, ...opts.room };
  const presentation = new StudentPresentation({
    timers,
    room: () => room,
    networkMode: () => opts.mode ?? 'webrtc_p2p',
    beginRealtimeQuality: () => {
      log.push('quality:start');
      return () => log.push('quality:end');
    },
    reception: {
      isMonitored: (id) => id === STUDENT || id === 'student-2',
      sessionIdOf: (id) => `share-${id}`,
      prepareSeed: () => ({ video: true }),
      showLastThumbnail: () => undefined,
      dispatch: (id) => {
        log.push(`reception:dispatch:${id}`);
        return ackMode.auto ? Promise.resolve(true) : new Promise((resolve) => (ack = resolve));
      },
      realtimeReady: () => true,
      restore: (id) => void log.push(`reception:restore:${id}`),
    },
    receiveStream: () => (opts.stream === 'none' ? null : liveStream()),
    openVideo: () => ({
      element: {},
      isReady: () => opts.stream !== 'stalled',
      close: () => log.push('video:close'),
    }),
    share: {
      isSharing: () => sharing,
      start: async () => {
        log.push('share:start');
        sharing = shareResults.start;
        return shareResults.start;
      },
      stop: async () => {
        log.push('share:stop');
        sharing = false;
        getPresentationSource()?.onStopped();
        return true;
      },
    },
    requests,
    locks,
    log: { info: () => undefined, warn: () => undefined },
  });
  return {
    timers,
    presentation,
    requests,
    locks,
    accessor,
    sent,
    log,
    patches,
    lockState,
    shareResults,
    ackMode,
    ack: (ok: boolean) => ack(ok),
    setReply: (next: Reply) => (reply = next),
    run: <T>(promise: Promise<T>) => runOnFakeTime(timers, promise),
  };
}

const failureOf = (promise: Promise<unknown>) =>
  promise.then(
    () => 'resolved',
    (error: Error) => error.message,
  );

afterEach(() => setPresentationSource(null));

describe('starting a presentation', () => {
  it.each([
    ['not the host', { room: { isHost: false } }, 'teacherRequired'],
    ['another room', { room: { roomId: 8 } }, 'teacherRequired'],
    ['class not started', { room: { classStarted: false } }, 'teacherRequired'],
    ['not the direct mode', { mode: 'relay' }, 'p2pRequired'],
  ])('%s fails and sends nothing', async (_label, opts, code) => {
    const h = harness(opts);
    const outcome = await h.run(failureOf(h.presentation.startStudentPresentation(ROOM, STUDENT)));
    expect(outcome).toBe(`monitoring.presentation.error.${code}`);
    expect(h.sent).toEqual([]);
    expect(h.patches).toEqual([]);
    expect(h.log).toEqual(['quality:start', 'quality:end']);
    expect(h.presentation.getSnapshot().phase).toBe('idle');
  });

  it('presents the student, then ends: source, service state, locks and share follow', async () => {
    const h = harness();
    await h.run(h.presentation.startStudentPresentation(ROOM, STUDENT));
    expect(getPresentationSource()?.studentId).toBe(STUDENT);
    expect(h.presentation.getSnapshot()).toEqual({
      phase: 'presenting',
      studentId: STUDENT,
      sessionId: `share-${STUDENT}`,
    });
    expect(h.sent[0]).toMatchObject({ roomId: ROOM, action: 'start', studentId: STUDENT, expectedRevision: 0 });
    expect(h.sent[0].requestId).toMatch(/^presentation-request-\d+$/);
    expect(h.requests.getState()).toMatchObject({ active: true, sessionId: `share-${STUDENT}`, revision: 1 });
    expect(h.patches[0]).toEqual({
      values: { focusMode: false, lockScreen: false, blockTouch: false, blockMouse: false, blockKeyboard: false },
      source: 'presentation',
    });

    await h.run(h.presentation.stopStudentPresentation());
    expect(getPresentationSource()).toBeNull();
    expect(h.sent[1]).toMatchObject({ action: 'stop', expectedRevision: 1 });
    expect(h.requests.getState().active).toBe(false);
    expect(h.lockState.blockKeyboard).toBe(true);
    expect(h.log.filter((entry) => entry.startsWith('share:'))).toEqual(['share:start', 'share:stop']);
    expect(h.presentation.getSnapshot().phase).toBe('idle');
    // The student's reception goes back to its mode once, after the realtime quality request ended.
    const ending = h.log.slice(h.log.indexOf('share:stop'));
    expect(ending.filter((entry) => entry.startsWith('reception:') || entry.startsWith('quality:'))).toEqual([
      'quality:end',
      `reception:restore:${STUDENT}`,
    ]);
  });

  it('a second start while the first prepares fails the first with "cancelled"', async () => {
    const h = harness();
    h.ackMode.auto = false;
    const first = failureOf(h.presentation.startStudentPresentation(ROOM, STUDENT));
    await h.run(Promise.resolve());
    h.ackMode.auto = true;
    const second = h.presentation.startStudentPresentation(ROOM, 'student-2');
    expect(await h.run(first)).toBe('monitoring.presentation.error.cancelled');
    await h.run(second);
    expect(getPresentationSource()?.studentId).toBe('student-2');
    expect(h.sent.map((r) => [r.action, r.studentId])).toEqual([['start', 'student-2']]);
    expect(h.log).toContain(`reception:restore:${STUDENT}`);
  });

  it('ending the share under the presentation ends it and tells the service', async () => {
    const h = harness();
    await h.run(h.presentation.startStudentPresentation(ROOM, STUDENT));
    getPresentationSource()?.onStopped();
    await h.run(Promise.resolve());
    expect(h.presentation.isPresenting()).toBe(false);
    expect(h.sent.map((r) => r.action)).toEqual(['start', 'stop']);
    expect(h.log.filter((entry) => entry === `reception:restore:${STUDENT}`)).toHaveLength(1);
  });
});

describe('the input locks at the end', () => {
  it.each<[string, Partial<Record<ReleasedLock, boolean>> | null, Partial<Record<ReleasedLock, boolean>>]>([
    ['untouched: restored', null, { blockKeyboard: true }],
    ['teacher released it again: left off', { blockKeyboard: false }, { blockKeyboard: false }],
    [
      'teacher changed another lock: this one restored',
      { lockScreen: true },
      { blockKeyboard: true, lockScreen: true },
    ],
  ])('%s', async (_label, teacherPatch, expected) => {
    const h = harness();
    await h.run(h.presentation.startStudentPresentation(ROOM, STUDENT));
    if (teacherPatch) await h.accessor.patch(ROOM, [STUDENT], teacherPatch as Record<string, boolean>, 'quick-control');
    await h.run(h.presentation.stopStudentPresentation());
    expect(h.lockState).toMatchObject(expected);
  });

  it('fails with "inputNotReady" without an accessor and takes the published source and the request back', async () => {
    const h = harness({ noAccessor: true });
    const outcome = await h.run(failureOf(h.presentation.startStudentPresentation(ROOM, STUDENT)));
    expect(outcome).toBe('monitoring.presentation.error.inputNotReady');
    expect(h.sent.map((r) => r.action)).toEqual(['start', 'stop']);
    expect(getPresentationSource()).toBeNull();
  });
});

describe('failures', () => {
  it('undoes every step in reverse and raises the first undo failure', async () => {
    const h = harness();
    h.shareResults.start = false;
    const outcome = await h.run(failureOf(h.presentation.startStudentPresentation(ROOM, STUDENT)));
    expect(outcome).toBe('monitoring.presentation.error.broadcastFailed');
    expect(h.log).toEqual([
      'quality:start',
      `reception:dispatch:${STUDENT}`,
      'share:start',
      'video:close',
      `reception:restore:${STUDENT}`,
      'quality:end',
    ]);
    expect(h.sent.map((r) => r.action)).toEqual(['start', 'stop']);
    expect(getPresentationSource()).toBeNull();
    expect(h.lockState.blockKeyboard).toBe(true);

    const failing = harness();
    failing.shareResults.start = false;
    let patchCount = 0;
    const original = failing.accessor.patch;
    failing.locks.register({
      current: failing.accessor.current,
      patch: async (...args) => {
        if (++patchCount === 2) throw new Error('lock restore failed');
        return original(...args);
      },
    });
    const raised = await failing.run(failureOf(failing.presentation.startStudentPresentation(ROOM, STUDENT)));
    expect(raised).toBe('lock restore failed');
    expect(failing.log).toContain('quality:end');
  });

  it.each([
    ['none', 'streamUnavailable', 15_000],
    ['stalled', 'preparationTimeout', 10_000],
  ] as const)('a stream that is %s fails with %s after %i ms', async (stream, code, ms) => {
    const h = harness({ stream });
    const started = h.timers.now();
    const outcome = await h.run(failureOf(h.presentation.startStudentPresentation(ROOM, STUDENT)));
    expect(outcome).toBe(`monitoring.presentation.error.${code}`);
    expect(h.timers.now() - started).toBeGreaterThanOrEqual(ms);
    expect(h.timers.now() - started).toBeLessThan(ms + 500);
    expect(h.sent).toEqual([]);
  });

  it.each<[Reply, string]>([
    ['error', 'requestFailed'],
    ['wrong-session', 'requestFailed'],
    ['silent', 'responseTimeout'],
    ['unsendable', 'connectionRequired'],
  ])('a "%s" reply to the start fails with %s', async (reply, code) => {
    const h = harness({ reply });
    const outcome = await h.run(failureOf(h.presentation.startStudentPresentation(ROOM, STUDENT)));
    expect(outcome).toBe(`monitoring.presentation.error.${code}`);
    expect(h.patches).toEqual([]);
    expect(h.log).toContain('quality:end');
  });

  it.each([
    [new Error('monitoring.presentation.error.cancelled'), 'monitoring.presentation.error.cancelled'],
    [new Error('something else'), 'monitoring.presentation.error.requestFailed'],
    [Object.assign(new Error('x'), { code: 'PRESENTATION_RELEASE_FAILED' }), 'monitoring.presentation.error.endFailed'],
    [
      Object.assign(new Error('x'), { code: 'PRESENTATION_PREPARE_FAILED' }),
      'monitoring.presentation.error.preparationFailed',
    ],
  ])('shows %s as %s', (error, key) => {
    expect(presentationErrorKey(error, (k) => k.startsWith('monitoring.presentation.error.'))).toBe(key);
  });
});
