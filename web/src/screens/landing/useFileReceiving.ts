// Receiving files while the in-class screen shows a room: started for the room and the own client id, stopped
// when either changes or the screen goes.
import { useEffect, useRef } from 'react';
import type { ToastType } from '../../services/notifications/toastStore';
import { startFileReceiving, type FileNotifications, type LandingFiles, type ReceiveCardSink } from './fileReceiving';
import type { ScreenRoom } from './landingRoom';

export interface FileReceivingHookInputs {
  files: LandingFiles | undefined;
  enabled: boolean;
  socket: FileNotifications | null;
  room: ScreenRoom | null;
  locale: string;
  toast(type: ToastType, message: string): void;
  t(key: string, values?: Record<string, unknown>): string;
  log: Pick<Console, 'warn' | 'error'>;
  card?: ReceiveCardSink;
}

export function useFileReceiving(inputs: FileReceivingHookInputs): void {
  const latest = useRef(inputs);
  latest.current = inputs;
  const { files, enabled, socket } = inputs;
  const roomId = inputs.room?.roomId ?? null;
  const clientId = inputs.room?.currentClientId ?? null;
  useEffect(() => {
    if (!files || !enabled || !socket || roomId === null || !clientId) return;
    const { room, locale, log } = latest.current;
    return startFileReceiving({
      files,
      socket,
      clientId,
      roomId,
      room: { roomCode: room?.roomCode ?? String(roomId), locale },
      hostId: () => latest.current.room?.hostId ?? null,
      toast: (type, message) => latest.current.toast(type, message),
      t: (key, values) => latest.current.t(key, values),
      log,
      card: latest.current.card,
    });
  }, [files, enabled, socket, roomId, clientId]);
}
