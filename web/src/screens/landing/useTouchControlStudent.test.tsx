// @vitest-environment jsdom
import { act, renderHook } from '@testing-library/react';
import { expect, it } from 'vitest';
import { TouchControlSocket } from '../../services/featureSockets/touchControlSocket';
import { MsgType } from '../../services/socket/msgTypes';
import { FakeFeatureTransport } from '../../testing/fakeFeatureTransport';
import { FakeTimers } from '../../testing/fakeTimers';
import { FakeBlocker } from '../../testing/landingFakes';
import { useTouchControlStudent, type TouchControlStudentInputs } from './useTouchControlStudent';

it('asks for the state again on every (re)join, as a restarted service answers only once the room is back', async () => {
  const timers = new FakeTimers();
  const transport = new FakeFeatureTransport();
  const log = { log: () => undefined, warn: () => undefined, error: () => undefined };
  const socket = new TouchControlSocket({ transport, timers, log });
  const roomTransport = { isConnected: () => true, on: () => undefined, off: () => undefined };
  const blocker = new FakeBlocker();
  const inputs = (joinedAt: string | null): TouchControlStudentInputs => ({
    enabled: true,
    socket,
    transport: roomTransport,
    roomId: 42,
    clientId: 'student-a',
    joinedAt,
    blocker,
    timers,
    inShell: () => true,
    t: (key) => key,
    log,
  });
  const asked = () => transport.sent.filter((m) => m.msgType === MsgType.TOUCH_CONTROL_STATE).length;
  const { rerender } = renderHook((props: TouchControlStudentInputs) => useTouchControlStudent(props), {
    initialProps: inputs('2026-03-02T09:00:00.000Z'),
  });
  const first = asked();
  expect(first).toBeGreaterThan(0);
  // The service lost the room: it refuses the student's question.
  await act(async () => {
    transport.deliver(MsgType.TOUCH_CONTROL_STATE, {
      status: 'error',
      message: 'not_in_room',
      requestId: transport.lastBody(MsgType.TOUCH_CONTROL_STATE).requestId as string,
    });
    await Promise.resolve();
  });
  const before = asked();
  rerender(inputs('2026-03-02T09:00:00.000Z'));
  expect(asked()).toBe(before);
  rerender(inputs('2026-03-02T09:05:00.000Z'));
  expect(asked()).toBe(before + 1);
});
