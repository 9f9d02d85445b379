import { describe, expect, it, vi } from 'vitest';
import { MsgType } from '../../../services/socket/msgTypes';
import {
  WhiteboardLane,
  type WhiteboardCarrierLike,
  type WhiteboardChannelLike,
} from '../../../screenshare/lanes/whiteboardLane';
import {
  DrawingSessions,
  FOCUS_REQUEST_KEEP_MS,
  relayedDrawing,
  type DrawingChannel,
  type DrawingSessionDeps,
} from './drawingSessions';
import { laneDrawingChannel, onLaneDrawings } from './laneChannel';
import type { Rect } from './drawingCoordinates';

function overlay() {
  return {
    show: vi.fn(async () => 'OPENED'),
    hide: vi.fn(async () => undefined),
    setSyncCallbacks: vi.fn(),
    clearSyncCallbacks: vi.fn(),
    setBidirectionalMode: vi.fn(),
    receiveRemoteStroke: vi.fn(),
    receiveRemoteImageAdd: vi.fn(),
    receiveRemoteImageUpdate: vi.fn(),
    receiveRemoteImageDelete: vi.fn(),
    receiveRemoteClear: vi.fn(),
    receiveRemoteUndo: vi.fn(),
  };
}

function setup(
  self: string,
  opts: { host?: boolean; answer?: boolean; rect?: Rect | null; channelOpen?: boolean; channel?: DrawingChannel } = {},
) {
  const sent: { msgType: number; body: Record<string, unknown> }[] = [];
  const toasts: string[] = [];
  const warnings: string[] = [];
  const ov = overlay();
  const channelSent: { partner: string; kind: string; payload: Record<string, unknown> }[] = [];
  let now = 0;
  let focused: string | null = null;
  const deps: DrawingSessionDeps = {
    selfId: () => self,
    isHost: () => opts.host ?? false,
    hostId: () => 'teacher-1',
    nameOf: (id) => `name-${id}`,
    overlay: () => ov,
    socketReady: () => true,
    sendSocket: (msgType, body) => {
      sent.push({ msgType, body });
      return true;
    },
    channel: opts.channel ?? {
      isOpen: () => opts.channelOpen ?? false,
      prepare: () => undefined,
      send: (partner, kind, payload) => {
        channelSent.push({ partner, kind, payload });
        return true;
      },
    },
    ownAspectRatio: () => 16 / 10,
    viewport: () => ({ width: 1000, height: 500 }),
    receiverRect: () => (opts.rect === undefined ? null : opts.rect),
    focusedId: () => focused,
    focus: vi.fn((id: string) => void (focused = id)),
    ask: vi.fn(async () => opts.answer ?? true),
    toast: (_type, message) => void toasts.push(message),
    now: () => now,
    t: (key) => key,
    log: { warn: (message: string) => void warnings.push(message) },
  };
  const sessions = new DrawingSessions(deps);
  return {
    sessions,
    deps,
    sent,
    toasts,
    warnings,
    ov,
    channelSent,
    actions: () => sent.filter((m) => m.msgType === MsgType.DRAWING_START).map((m) => m.body.action),
    advance: (ms: number) => void (now += ms),
    setFocused: (id: string | null) => void (focused = id),
  };
}

// Hands every session message one side sends to the other, as the relay would.
async function deliver(from: ReturnType<typeof setup>, to: ReturnType<typeof setup>, start = 0) {
  const messages = from.sent.slice(start).filter((m) => m.msgType === MsgType.DRAWING_START);
  for (const message of messages) await to.sessions.onAction(message.body);
  return from.sent.length;
}

describe('drawing sessions: permissions', () => {
  it('a teacher drawing on a student is granted at once; both open the overlay in two-way mode', async () => {
    const teacher = setup('teacher-1', { host: true, rect: { x: 0, y: 0, w: 1000, h: 500 } });
    const student = setup('student-1');
    teacher.setFocused('student-1');
    teacher.sessions.start('student-1');
    expect(teacher.toasts).toEqual(['drawing.requestSent']);
    expect(teacher.sent[0].body).toMatchObject({
      action: 'request-permission',
      scenario: 'student-screen',
      senderClientId: 'teacher-1',
      targetClientId: 'student-1',
      screenOwnerClientId: 'student-1',
    });
    await deliver(teacher, student);
    expect(student.deps.ask).not.toHaveBeenCalled();
    expect(student.actions()).toEqual(['grant-permission', 'start']);
    expect(student.sent[0].body.screenAspectRatio).toBe(16 / 10);
    expect(student.ov.setBidirectionalMode).toHaveBeenCalledWith(true, 'teacher-1');
    expect(student.ov.show).toHaveBeenCalled();
    await deliver(student, teacher);
    expect(teacher.sessions.has('student-1')).toBe(true);
    expect(teacher.sessions.list()[0].screenAspectRatio).toBe(16 / 10);
    expect(teacher.ov.setBidirectionalMode).toHaveBeenCalledWith(true, 'student-1');
  });

  it.each([
    ['granted', true, ['grant-permission', 'start'], []],
    ['denied', false, ['deny-permission'], ['drawing.requestRejected']],
  ])('a student drawing on the teacher is asked first (%s)', async (_name, answer, replies, studentToasts) => {
    const student = setup('student-1');
    const teacher = setup('teacher-1', { host: true, answer });
    student.sessions.start('teacher-1');
    expect(student.sent[0].body).toMatchObject({ scenario: 'teacher-screen', screenOwnerClientId: 'teacher-1' });
    await deliver(student, teacher);
    expect(teacher.deps.ask).toHaveBeenCalledWith('drawing.requestTitle', 'drawing.requestMessage');
    expect(teacher.actions()).toEqual(replies);
    const mark = student.toasts.length;
    await deliver(teacher, student);
    expect(student.toasts.slice(mark)).toEqual(studentToasts);
    expect(student.sessions.has('teacher-1')).toBe(answer);
  });

  it('ignores actions meant for another member and a grant nobody asked for', async () => {
    const student = setup('student-1');
    await student.sessions.onAction({
      action: 'request-permission',
      scenario: 'student-screen',
      senderClientId: 'teacher-1',
      targetClientId: 'student-2',
      screenOwnerClientId: 'student-2',
    });
    await student.sessions.onAction({
      action: 'grant-permission',
      senderClientId: 'student-3',
      targetClientId: 'student-1',
    });
    expect(student.sent).toEqual([]);
    expect(student.sessions.list()).toEqual([]);
  });

  it('a second start ends the session; stop and revoke from the partner close it with their notices', async () => {
    const teacher = setup('teacher-1', { host: true, rect: { x: 0, y: 0, w: 1, h: 1 } });
    const student = setup('student-1');
    teacher.setFocused('student-1');
    teacher.sessions.start('student-1');
    await deliver(student, teacher, await deliver(teacher, student));
    teacher.sessions.start('student-1');
    expect(teacher.actions().at(-1)).toBe('stop');
    expect(teacher.toasts.at(-1)).toBe('drawing.sessionEnded');
    expect(teacher.ov.clearSyncCallbacks).toHaveBeenCalled();
    expect(teacher.ov.hide).toHaveBeenCalled();

    await student.sessions.onAction({
      action: 'revoke-permission',
      senderClientId: 'teacher-1',
      targetClientId: 'student-1',
    });
    expect(student.sessions.has('teacher-1')).toBe(false);
    expect(student.toasts.at(-1)).toBe('drawing.permissionRevoked');
  });

  it('a start while a request is still open says the drawing is active; no overlay says disconnected', () => {
    const student = setup('student-1');
    student.sessions.start('teacher-1');
    student.sessions.start('teacher-1');
    expect(student.toasts).toEqual(['drawing.requestSent', 'drawing.active']);
    const bare = setup('student-2');
    bare.deps.overlay = () => null;
    bare.sessions.start('teacher-1');
    expect(bare.toasts).toEqual(['drawing.disconnected']);
    expect(bare.sent).toEqual([]);
  });

  it('a student not yet focused is focused first; the request waits for the focus at most 8 s', () => {
    const teacher = setup('teacher-1', { host: true });
    teacher.sessions.start('student-1');
    expect(teacher.deps.focus).toHaveBeenCalledWith('student-1');
    expect(teacher.sent).toEqual([]);
    teacher.sessions.focusChanged('student-1');
    expect(teacher.actions()).toEqual(['request-permission']);

    const late = setup('teacher-1', { host: true });
    late.sessions.start('student-2');
    late.advance(FOCUS_REQUEST_KEEP_MS + 1);
    late.sessions.focusChanged('student-2');
    expect(late.sent).toEqual([]);
  });
});

async function openSession(opts: {
  rect?: Rect | null;
  channelOpen?: boolean;
  channels?: { teacher: DrawingChannel; student: DrawingChannel };
}) {
  const teacher = setup('teacher-1', { host: true, ...opts, channel: opts.channels?.teacher });
  const student = setup('student-1', { channel: opts.channels?.student });
  teacher.setFocused('student-1');
  teacher.sessions.start('student-1');
  await deliver(student, teacher, await deliver(teacher, student));
  const callbacks = teacher.ov.setSyncCallbacks.mock.calls[0][0];
  teacher.sent.length = 0;
  return { teacher, student, callbacks };
}

describe('drawing sessions: strokes', () => {
  const stroke = { strokeId: 's1', tool: 'pen', color: '#000', thickness: 0.01, points: [{ x: 0.5, y: 0.5 }] };

  it('a stroke goes over the channel when it is open, else as DRAWING_STROKE with both ids', async () => {
    const rect = { x: 250, y: 0, w: 500, h: 500 };
    const open = await openSession({ rect, channelOpen: true });
    open.callbacks.onStroke(stroke);
    expect(open.teacher.sent).toEqual([]);
    expect(open.teacher.channelSent[0]).toMatchObject({ partner: 'student-1', kind: 'stroke' });

    const closed = await openSession({ rect, channelOpen: false });
    closed.callbacks.onStroke(stroke);
    closed.callbacks.onUndo('s1');
    closed.callbacks.onClear();
    closed.callbacks.onImageDelete('img-1');
    expect(closed.teacher.sent.map((m) => m.msgType)).toEqual([
      MsgType.DRAWING_STROKE,
      MsgType.DRAWING_UNDO,
      MsgType.DRAWING_CLEAR,
      MsgType.DRAWING_STROKE,
    ]);
    const ids = { senderClientId: 'teacher-1', targetClientId: 'student-1' };
    // The window's centre is the centre of the student's picture: the same fraction of the student's screen.
    expect(closed.teacher.sent[0].body).toMatchObject({ ...ids, strokeId: 's1', points: [{ x: 0.5, y: 0.5 }] });
    expect(closed.teacher.sent[1].body).toEqual({ ...ids, strokeId: 's1' });
    expect(closed.teacher.sent[2].body).toEqual({ ...ids, clearType: 'all' });
    expect(closed.teacher.sent[3].body).toEqual({ ...ids, imageId: 'img-1', type: 'drawing-image-delete' });
  });

  it('a failed channel send falls back to the socket relay with its log line', async () => {
    const { teacher, callbacks } = await openSession({ rect: { x: 0, y: 0, w: 1000, h: 500 }, channelOpen: true });
    teacher.deps.channel.send = () => false;
    callbacks.onStroke(stroke);
    expect(teacher.warnings).toContain(
      '[Default] Whiteboard stroke DataChannel send failed, falling back to socket relay',
    );
    expect(teacher.sent.map((m) => m.msgType)).toEqual([MsgType.DRAWING_STROKE]);
  });

  it("a stroke on the partner's screen while its picture is not placed is dropped, not sent unmapped", async () => {
    const { teacher, callbacks } = await openSession({ rect: null });
    callbacks.onStroke(stroke);
    callbacks.onImageAdd({ imageId: 'i', normalizedCenterX: 0.5, normalizedCenterY: 0.5 });
    callbacks.onImageDelete('i');
    expect(teacher.warnings).toEqual([
      '[DrawingCoordinates] Stroke skipped: receiver layout unavailable',
      '[DrawingCoordinates] Image add skipped: receiver layout unavailable',
    ]);
    expect(teacher.sent.map((m) => m.body.type)).toEqual(['drawing-image-delete']);
    teacher.sessions.onRemote('student-1', 'stroke', stroke);
    expect(teacher.ov.receiveRemoteStroke).not.toHaveBeenCalled();
  });

  it("the screen's owner takes strokes unmapped; drawing from a stranger is not used", async () => {
    const { student } = await openSession({ rect: { x: 0, y: 0, w: 1, h: 1 } });
    student.sessions.onRemote('teacher-1', 'stroke', stroke);
    expect(student.ov.receiveRemoteStroke).toHaveBeenCalledWith(stroke);
    student.sessions.onRemote('student-9', 'clear', {});
    expect(student.ov.receiveRemoteClear).not.toHaveBeenCalled();
  });

  it('losing the socket ends every session; a partner gone from the room ends its own', async () => {
    const lost = await openSession({ rect: null });
    lost.teacher.sessions.socketLost();
    expect(lost.teacher.sessions.list()).toEqual([]);
    expect(lost.teacher.toasts.at(-1)).toBe('drawing.disconnected');

    const gone = await openSession({ rect: null });
    gone.teacher.sessions.roomMembers(new Set(['teacher-1', 'student-2']));
    expect(gone.teacher.sessions.has('student-1')).toBe(false);
    gone.student.sessions.roomMembers(new Set(['teacher-1', 'student-1']));
    expect(gone.student.sessions.has('teacher-1')).toBe(true);
  });
});

// One end of a data channel between two pages: what one end sends arrives on the other once both are open.
class LinkedChannel implements WhiteboardChannelLike {
  readyState = 'connecting';
  binaryType = 'blob';
  other: LinkedChannel | null = null;
  failSends = false;
  private readonly handlers = new Map<string, ((event: { data: unknown }) => void)[]>();
  constructor(readonly label: string) {}
  send(data: string) {
    if (this.readyState !== 'open' || this.failSends) throw new Error('send on a channel that is not open');
    this.other?.fire('message', data);
  }
  close() {
    for (const end of [this, this.other]) if (end && end.readyState !== 'closed') end.fire('close');
  }
  addEventListener(name: string, fn: (event: { data: unknown }) => void) {
    this.handlers.set(name, [...(this.handlers.get(name) ?? []), fn]);
  }
  fire(name: string, data?: unknown) {
    if (name === 'open') this.readyState = 'open';
    if (name === 'close') this.readyState = 'closed';
    for (const fn of this.handlers.get(name) ?? []) fn({ data });
  }
}

// A connection between the teacher's and the student's pages that carries data (as the status lane's does): a
// channel one side creates reaches the other side's lane, which takes it up.
function linkedPages() {
  const lanes = {} as Record<'teacher' | 'student', WhiteboardLane>;
  const created: LinkedChannel[] = [];
  const carrierFor = (side: 'teacher' | 'student', partner: 'teacher' | 'student'): WhiteboardCarrierLike => ({
    connectionState: 'connected',
    localDescription: { sdp: 'v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n' },
    createDataChannel: (label) => {
      const mine = new LinkedChannel(label);
      const theirs = new LinkedChannel(label);
      mine.other = theirs;
      theirs.other = mine;
      created.push(mine);
      lanes[partner].adoptIncomingChannel(side === 'teacher' ? 'teacher-1' : 'student-1', theirs);
      return mine;
    },
  });
  let connected = true;
  lanes.teacher = new WhiteboardLane(
    () => null,
    () => (connected ? carrierFor('teacher', 'student') : null),
  );
  lanes.student = new WhiteboardLane(
    () => null,
    () => (connected ? carrierFor('student', 'teacher') : null),
  );
  const openAll = () => {
    for (const channel of created)
      for (const end of [channel, channel.other!]) if (end.readyState === 'connecting') end.fire('open');
  };
  return { lanes, created, openAll, disconnect: () => void (connected = false) };
}

describe('drawing sessions over the whiteboard lane', () => {
  const stroke = { strokeId: 's1', tool: 'pen', color: '#000', thickness: 0.01, points: [{ x: 0.5, y: 0.5 }] };

  async function laneSession() {
    const pages = linkedPages();
    const open = await openSession({
      rect: { x: 0, y: 0, w: 1000, h: 500 },
      channels: {
        teacher: laneDrawingChannel(() => pages.lanes.teacher),
        student: laneDrawingChannel(() => pages.lanes.student),
      },
    });
    const arrived: { sender: string; kind: string; payload: Record<string, unknown> }[] = [];
    onLaneDrawings(pages.lanes.student, (sender, kind, payload) => {
      arrived.push({ sender, kind, payload });
      open.student.sessions.onRemote(sender, kind, payload);
    });
    return { ...pages, ...open, arrived };
  }

  it('opening the session opens the channel; drawings take the socket until it is open, then the lane only', async () => {
    const { teacher, student, callbacks, lanes, openAll, arrived } = await laneSession();
    expect(lanes.teacher.getChannelCount()).toBeGreaterThan(0);
    callbacks.onStroke(stroke);
    expect(teacher.sent.map((m) => m.msgType)).toEqual([MsgType.DRAWING_STROKE]);

    openAll();
    teacher.sent.length = 0;
    callbacks.onStroke({ ...stroke, strokeId: 's2' });
    callbacks.onUndo('s2');
    callbacks.onClear();
    callbacks.onImageDelete('img-1');
    expect(teacher.sent).toEqual([]);
    expect(arrived.map((a) => [a.sender, a.kind])).toEqual([
      ['teacher-1', 'stroke'],
      ['teacher-1', 'undo'],
      ['teacher-1', 'clear'],
      ['teacher-1', 'drawing-image-delete'],
    ]);
    expect(arrived[0].payload).toMatchObject({ strokeId: 's2', points: [{ x: 0.5, y: 0.5 }] });
    expect(student.ov.receiveRemoteStroke).toHaveBeenCalledTimes(1);
    expect(student.ov.receiveRemoteUndo).toHaveBeenCalledWith('s2');
    expect(lanes.student.stats().received).toBe(4);
    expect(lanes.teacher.stats().sent).toBe(4);
  });

  it('falls back to the socket when the lane fails or closes, and opens a new channel when it can', async () => {
    const { teacher, callbacks, lanes, created, openAll, disconnect } = await laneSession();
    openAll();
    const ends = created.flatMap((channel) => [channel, channel.other!]);
    for (const end of ends) end.failSends = true;
    callbacks.onStroke(stroke);
    expect(teacher.warnings).toContain(
      '[Default] Whiteboard stroke DataChannel send failed, falling back to socket relay',
    );
    expect(teacher.sent.map((m) => m.msgType)).toEqual([MsgType.DRAWING_STROKE]);

    for (const channel of [...created]) channel.close();
    expect(lanes.teacher.hasOpenChannel('student-1')).toBe(false);
    const before = created.length;
    callbacks.onUndo('s1');
    expect(teacher.sent.map((m) => m.msgType)).toEqual([MsgType.DRAWING_STROKE, MsgType.DRAWING_UNDO]);
    expect(created.length).toBe(before + 1);

    // Without a connection that carries data the drawings keep to the socket.
    for (const channel of [...created]) channel.close();
    disconnect();
    callbacks.onClear();
    expect(teacher.sent.map((m) => m.msgType).at(-1)).toBe(MsgType.DRAWING_CLEAR);
    expect(lanes.teacher.getChannelCount()).toBe(0);
  });
});

describe('relayedDrawing', () => {
  it.each([
    [
      'an error',
      MsgType.DRAWING_STROKE,
      { status: 'error', data: { senderClientId: 'a', targetClientId: 'me' } },
      null,
    ],
    ['no data', MsgType.DRAWING_STROKE, { status: 'success' }, null],
    [
      'another target',
      MsgType.DRAWING_CLEAR,
      { status: 'success', data: { senderClientId: 'a', targetClientId: 'x' } },
      null,
    ],
    ['no sender', MsgType.DRAWING_UNDO, { status: 'success', data: { targetClientId: 'me' } }, null],
    [
      'a stroke',
      MsgType.DRAWING_STROKE,
      { status: 'success', data: { senderClientId: 'a', targetClientId: 'me' } },
      'stroke',
    ],
    [
      'a picture',
      MsgType.DRAWING_STROKE,
      { status: 'success', data: { senderClientId: 'a', targetClientId: 'me', type: 'drawing-image-update' } },
      'drawing-image-update',
    ],
    [
      'an undo',
      MsgType.DRAWING_UNDO,
      { status: 'success', data: { senderClientId: 'a', targetClientId: 'me' } },
      'undo',
    ],
  ])('%s', (_name, msgType, envelope, kind) => {
    expect(relayedDrawing(msgType, envelope, 'me')?.kind ?? null).toBe(kind);
  });
});
