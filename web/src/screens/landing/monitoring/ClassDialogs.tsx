// The class's room-code dialog (the code and its QR code for students to scan) and participants dialog, shown by
// the waiting room and the in-class screen. A tap outside closes either (the card itself keeps its clicks).
import { DialogFrame } from '../../../ui/DialogFrame';
import { QrCode } from '../../../ui/QrCode';
import {
  PARTICIPANTS_TEXTS,
  participantTotal,
  ROOM_CODE_TEXTS,
  startTimeText,
  type ParticipantRow,
} from './classDialogTexts';

export const ROOM_CODE_QR_SIZE = 200;

export function RoomCodeDialog({ roomCode, onClose }: { roomCode: string | null; onClose(): void }) {
  const code = roomCode && roomCode.trim() ? roomCode.trim() : null;
  return (
    <DialogFrame label={ROOM_CODE_TEXTS.label} testId="room-code-dialog" onBackdrop={onClose}>
      <div style={{ display: 'flex', gap: 24, alignItems: 'center', padding: 8 }}>
        {code && (
          <div data-testid="room-code-qr" style={{ background: '#ffffff', lineHeight: 0 }}>
            <QrCode value={code} size={ROOM_CODE_QR_SIZE} level="M" />
          </div>
        )}
        <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
          <div>{ROOM_CODE_TEXTS.label}</div>
          <div data-testid="room-code-value" style={{ fontSize: 64, fontWeight: 800, letterSpacing: 12 }}>
            {code ?? ROOM_CODE_TEXTS.noCode}
          </div>
          <div>{ROOM_CODE_TEXTS.hint}</div>
        </div>
      </div>
    </DialogFrame>
  );
}

export function ParticipantsDialog({
  rows,
  startedAt,
  onClose,
}: {
  rows: ParticipantRow[];
  startedAt: string | number | null | undefined;
  onClose(): void;
}) {
  return (
    <DialogFrame
      label={PARTICIPANTS_TEXTS.title}
      testId="participants-dialog"
      onBackdrop={onClose}
      cardStyle={{ minWidth: 320, maxWidth: '80%', maxHeight: '80%', overflow: 'auto' }}
    >
      <h3 style={{ margin: 0 }}>{PARTICIPANTS_TEXTS.title}</h3>
      <div style={{ display: 'flex', justifyContent: 'space-between', gap: 16 }}>
        <span>
          {PARTICIPANTS_TEXTS.current} <strong data-testid="participants-total">{participantTotal(rows.length)}</strong>
        </span>
        <span>
          {PARTICIPANTS_TEXTS.started} <span data-testid="participants-started">{startTimeText(startedAt)}</span>
        </span>
      </div>
      {rows.length === 0 ? (
        <p>{PARTICIPANTS_TEXTS.empty}</p>
      ) : (
        <ul style={{ margin: 0, paddingLeft: 18 }}>
          {rows.map((row) => (
            <li key={row.clientId} data-client-id={row.clientId}>
              {row.name}
              {row.tags.map((tag) => (
                <span key={tag} style={{ marginLeft: 8, opacity: 0.75 }}>
                  {tag}
                </span>
              ))}
            </li>
          ))}
        </ul>
      )}
      <button type="button" onClick={onClose} style={{ alignSelf: 'flex-end' }}>
        {PARTICIPANTS_TEXTS.close}
      </button>
    </DialogFrame>
  );
}
