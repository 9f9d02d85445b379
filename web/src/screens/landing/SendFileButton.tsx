// The teacher's file send in the class header: pick a file, send it to every student of the room, show how far it
// got and let it be cancelled.
import { useFileTransfer } from '../../hooks/useFileTransfer';

interface Props {
  roomId: string | number;
  t(key: string, values?: Record<string, unknown>): string;
}

export function SendFileButton({ roomId, t }: Props) {
  const transfer = useFileTransfer();
  const progress = transfer.progress;

  const start = async () => {
    const picked = await transfer.pickFile();
    if (!picked) return;
    // No targets: every student the service names for the room.
    await transfer.sendFile(picked.path, [], roomId);
  };

  if (transfer.isTransferring) {
    const percent = progress?.transmitProgress ?? progress?.prepProgress ?? 0;
    return (
      <span data-testid="landing-send-file-progress" data-stage={progress?.stage ?? ''}>
        {t('fileTransfer.progress.transmitting')} {Math.round(percent)}%{' '}
        <button type="button" data-testid="landing-send-file-cancel" onClick={() => void transfer.cancelTransfer()}>
          {t('fileTransfer.progress.cancelTransfer')}
        </button>
      </span>
    );
  }
  return (
    <button type="button" data-testid="landing-send-file" onClick={() => void start()}>
      {t('fileTransfer.modal.title')}
    </button>
  );
}
