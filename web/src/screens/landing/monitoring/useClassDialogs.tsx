// The in-class screen's room-code and participants dialogs, opened from its header.
import { useState, type ReactNode } from 'react';
import { ParticipantsDialog, RoomCodeDialog } from './ClassDialogs';
import { participantRows } from './classDialogTexts';

interface DialogRoom {
  roomCode: string | null;
  clientIds: string[];
  clients: Record<string, Record<string, unknown> | null | undefined>;
  hostId: string | null;
  currentClientId: string | null;
  startedAt?: string | null;
}

export function useClassDialogs(room: DialogRoom | null): {
  openRoomCode(): void;
  openParticipants(): void;
  element: ReactNode;
} {
  const [open, setOpen] = useState<'roomCode' | 'participants' | null>(null);
  const close = () => setOpen(null);
  const element =
    open === 'roomCode' ? (
      <RoomCodeDialog roomCode={room?.roomCode ?? null} onClose={close} />
    ) : open === 'participants' ? (
      <ParticipantsDialog
        rows={
          room
            ? participantRows({
                clientIds: room.clientIds,
                clients: room.clients,
                hostId: room.hostId,
                ownId: room.currentClientId,
              })
            : []
        }
        startedAt={room?.startedAt ?? null}
        onClose={close}
      />
    ) : null;
  return { openRoomCode: () => setOpen('roomCode'), openParticipants: () => setOpen('participants'), element };
}
