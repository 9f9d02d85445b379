// Binds drawing together to the in-class screen: the sessions live as long as the room, hear the socket's drawing
// messages and the peer channel's, end when the socket goes or a partner leaves the room, and the focused view asks
// before it is left while drawing on its student.
import { useEffect, useRef, useState } from 'react';
import { MsgType } from '../../../services/socket/msgTypes';
import type { RoomTransport } from '../../../services/room/roomServiceTypes';
import { DrawingSessions, relayedDrawing } from './drawingSessions';
import { createFocusExitQuestion } from './focusExitQuestion';
import type { DrawingPage } from './pageDrawing';

export interface DrawingBinding {
  enabled: boolean;
  isHost: boolean;
  hostId: string | null;
  roomId: number | string | null;
  selfId: string | null;
  /** Every client id of the room. */
  memberIds: string[];
  transport: RoomTransport | null;
  connected: boolean;
  focusedId: string | null;
  focus(clientId: string): void;
  nameOf(clientId: string): string;
  /** Without it nobody draws together (tests that do not need it). */
  page: DrawingPage | undefined;
  confirm(title: string, message: string): Promise<boolean>;
  toast(type: 'info' | 'error', message: string): void;
  now(): number;
  t(key: string, params?: Record<string, unknown>): string;
  log: Pick<Console, 'warn'>;
}

export function useDrawingSessions(binding: DrawingBinding) {
  const latest = useRef(binding);
  latest.current = binding;
  const [sessions] = useState(
    () =>
      new DrawingSessions({
        selfId: () => latest.current.selfId,
        isHost: () => latest.current.isHost,
        hostId: () => latest.current.hostId,
        nameOf: (id) => latest.current.nameOf(id),
        overlay: () => latest.current.page?.overlay() ?? null,
        socketReady: () => latest.current.connected && latest.current.transport !== null,
        sendSocket: (msgType, body) => latest.current.transport?.sendMessage(msgType, body) ?? false,
        channel: {
          isOpen: (partner) => latest.current.page?.channel.isOpen(partner) ?? false,
          prepare: (partner) => latest.current.page?.channel.prepare(partner),
          send: (partner, kind, payload) => latest.current.page?.channel.send(partner, kind, payload) ?? false,
        },
        ownAspectRatio: () => latest.current.page?.ownAspectRatio() ?? 16 / 9,
        viewport: () => latest.current.page?.viewport() ?? { width: 1, height: 1 },
        receiverRect: (owner, ratio) => latest.current.page?.receiverRect(owner, ratio) ?? null,
        focusedId: () => latest.current.focusedId,
        focus: (id) => latest.current.focus(id),
        ask: (title, message) => latest.current.confirm(title, message),
        toast: (type, message) => latest.current.toast(type, message),
        now: () => latest.current.now(),
        t: (key, params) => latest.current.t(key, params),
        log: { warn: (...args: unknown[]) => latest.current.log.warn(...args) },
      }),
  );
  const [exit] = useState(() =>
    createFocusExitQuestion({
      isDrawingWith: (id) => sessions.has(id),
      stopDrawing: (id) => sessions.stop(id),
      ask: (question, signal) =>
        latest.current.page?.askExit(question, signal) ?? Promise.resolve({ confirmed: true, dontShowAgain: false }),
      t: (key) => latest.current.t(key),
      log: { warn: (...args: unknown[]) => latest.current.log.warn(...args) },
    }),
  );
  const [, setVersion] = useState(0);
  useEffect(() => sessions.subscribe(() => setVersion((n) => n + 1)), [sessions]);

  const { transport, roomId, connected, focusedId, page } = binding;
  const enabled = binding.enabled && page !== undefined;
  // A new class or room: sessions and an open exit question go.
  useEffect(() => {
    if (!enabled) return;
    return () => {
      sessions.dispose();
      exit.reset();
    };
  }, [enabled, roomId, sessions, exit]);

  useEffect(() => {
    if (!enabled || !transport) return;
    const self = () => latest.current.selfId;
    const offs = [
      transport.onMessageType(MsgType.DRAWING_START, (envelope) => {
        if (envelope.status !== 'success' || !envelope.data || typeof envelope.data !== 'object') return;
        void sessions.onAction(envelope.data as Record<string, unknown>);
      }),
      ...[MsgType.DRAWING_STROKE, MsgType.DRAWING_CLEAR, MsgType.DRAWING_UNDO].map((msgType) =>
        transport.onMessageType(msgType, (envelope) => {
          const drawing = relayedDrawing(msgType, envelope, self());
          if (drawing) sessions.onRemote(drawing.sender, drawing.kind, drawing.payload);
        }),
      ),
    ];
    return () => offs.forEach((off) => off());
  }, [enabled, transport, sessions]);

  useEffect(() => {
    if (!enabled || !page) return;
    return page.onChannel((sender, kind, payload) => sessions.onRemote(sender, kind, payload));
  }, [enabled, page, sessions]);

  useEffect(() => {
    if (enabled && !connected) sessions.socketLost();
  }, [enabled, connected, sessions]);

  const membersKey = binding.memberIds.join('\n');
  useEffect(() => {
    if (enabled && membersKey) sessions.roomMembers(new Set(membersKey.split('\n')));
  }, [enabled, membersKey, sessions]);

  useEffect(() => sessions.focusChanged(focusedId), [focusedId, sessions]);

  return {
    start: (clientId: string) => sessions.start(clientId),
    has: (clientId: string) => sessions.has(clientId),
    /** Leaves the focused view of `clientId`, asking first while drawing on that student. */
    leaveFocus: (clientId: string, close: () => void) => void exit.leave(clientId, close),
  };
}
