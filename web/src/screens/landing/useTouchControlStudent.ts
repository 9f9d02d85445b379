// The student's input locks for the in-class screen: the lock handling runs while the screen is a participant's
// (not a browser receiver's) and follows the socket's drops and returns.
import { useEffect, useRef } from 'react';
import type { Timers } from '../../services/http/timers';
import type { RoomTransport } from '../../services/room/roomServiceTypes';
import type { LocalBlocker } from './landingSeams';
import { blockerTexts } from './landingSeams';
import { createTouchControlStudent, type StudentControlSocket, type TouchControlStudent } from './touchControlStudent';

export interface TouchControlStudentInputs {
  enabled: boolean;
  socket: StudentControlSocket | null;
  transport: Pick<RoomTransport, 'isConnected' | 'on' | 'off'> | null;
  roomId: number | null;
  clientId: string | null;
  /** When the student last (re)joined its room: a rejoin after the service lost the room asks for the state again. */
  joinedAt?: string | null;
  hostId?: string | null;
  blocker: LocalBlocker;
  timers: Timers;
  inShell(): boolean;
  t(key: string): string;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

const DROPS = ['disconnected', 'close'] as const;
const RETURNS = ['open', 'reconnected'] as const;

export function useTouchControlStudent(inputs: TouchControlStudentInputs): void {
  const { enabled, socket, transport, roomId, clientId } = inputs;
  const latest = useRef(inputs);
  latest.current = inputs;
  const student = useRef<TouchControlStudent | null>(null);

  useEffect(() => {
    if (!enabled || !socket) return;
    const { blocker, timers, log } = latest.current;
    const controller = createTouchControlStudent({
      socket,
      blocker,
      timers,
      inShell: () => latest.current.inShell(),
      texts: () => blockerTexts(latest.current.t),
      log,
      hostId: () => latest.current.hostId ?? null,
    });
    controller.setIdentity(latest.current.roomId, latest.current.clientId);
    student.current = controller;
    const stop = controller.start();
    const onDrop = () => controller.onDisconnected();
    const onReturn = () => controller.onConnected();
    for (const event of DROPS) transport?.on?.(event, onDrop);
    for (const event of RETURNS) transport?.on?.(event, onReturn);
    if (transport?.isConnected()) controller.onConnected();
    return () => {
      for (const event of DROPS) transport?.off?.(event, onDrop);
      for (const event of RETURNS) transport?.off?.(event, onReturn);
      stop();
      if (student.current === controller) student.current = null;
    };
  }, [enabled, socket, transport]);

  useEffect(() => {
    student.current?.setIdentity(roomId, clientId);
  }, [roomId, clientId]);

  // The sync on the socket's return can come before the student is back in its room (a restarted service knows
  // the room only once it is recreated), and the service then refuses it: every (re)join asks again.
  const joinedAt = inputs.joinedAt ?? null;
  useEffect(() => {
    if (joinedAt && latest.current.transport?.isConnected()) void student.current?.sync();
  }, [joinedAt]);
}
