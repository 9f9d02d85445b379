import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import { ClassService } from './classService';
import { RoomStateManager } from './roomState';

function setup(send: (msgType: number, body: unknown, requestId?: string) => boolean) {
  const timers = new FakeTimers();
  const handlers = new Set<(e: SocketEnvelope) => void>();
  const sent: { body: unknown; requestId?: string }[] = [];
  const state = new RoomStateManager();
  const classes = new ClassService({
    transport: {
      sendMessage: (msgType, body, requestId) => {
        sent.push({ body, requestId });
        return send(msgType, body, requestId);
      },
      onMessageType: (_t, handler) => {
        handlers.add(handler);
        return () => void handlers.delete(handler);
      },
    },
    room: { getRoomState: () => state.getState(), updateClassStatus: (...a) => state.updateClassStatus(...a) },
    timers,
    random: () => 0.5,
    log: { log: () => undefined, warn: () => undefined, error: () => undefined },
  });
  const reply = (e: Partial<SocketEnvelope>) =>
    [...handlers].forEach((h) => h({ msgType: MsgType.TEACHER_HANDOFF, ...e }));
  return { classes, timers, sent, reply, handlers };
}

describe('teacher hand-off', () => {
  it('is settled only by the reply carrying its request id', async () => {
    const { classes, sent, reply, handlers } = setup(() => true);
    const answer = classes.prepareTeacherHandoff(3, 'whiteboard-abc');
    expect(sent[0].body).toEqual({ roomId: 3, action: 'prepare', whiteboardClientId: 'whiteboard-abc' });
    expect(sent[0].requestId).toMatch(/^teacher-handoff-\d+-[0-9a-z]{6}$/);
    reply({ requestId: 'teacher-handoff-other', status: 'success' });
    reply({ requestId: sent[0].requestId, status: 'success' });
    await expect(answer).resolves.toBe(true);
    expect(handlers.size).toBe(0);
  });

  it('answers false on an error reply, a failed send and after 8 s; a throwing send rejects', async () => {
    const ok = setup(() => true);
    const refused = ok.classes.claimTeacherHandoff(3);
    ok.reply({ requestId: ok.sent[0].requestId, status: 'error' });
    await expect(refused).resolves.toBe(false);

    const late = ok.classes.endTeacherHandoff(3);
    ok.timers.advance(7_999);
    ok.reply({ requestId: 'x' });
    ok.timers.advance(1);
    await expect(late).resolves.toBe(false);

    await expect(setup(() => false).classes.claimTeacherHandoff(3)).resolves.toBe(false);
    const broken = setup(() => {
      throw new Error('socket gone');
    });
    await expect(broken.classes.claimTeacherHandoff(3)).rejects.toThrow('socket gone');
    expect(broken.handlers.size).toBe(0);
  });
});
