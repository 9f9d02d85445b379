// The share panel's file tab: pick one file, preview it when it is a picture, choose whether it opens by itself on
// the students' machines, and send it to the chosen students with one progress bar for the whole send.
import { useRef, useState } from 'react';
import type { PickedFile } from '../../../hooks/useFileTransfer';
import { useShareSelection } from './ShareSelection';
import { progressPercent } from './shareStatus';
import { useLocalImageUrl } from '../localImage';

type T = (key: string, values?: Record<string, unknown>) => string;
export type NoticeType = 'success' | 'error' | 'warning' | 'info';

export const AUTO_OPEN_LABEL = '공유 받은 학생이 파일 자동 열기';
export const SEND_FAILED = '파일 전송에 실패했습니다.';
function Preview({ file, readImage }: { file: PickedFile; readImage(path: string): Promise<Uint8Array> }) {
  const url = useLocalImageUrl(file.path, file.name, readImage);
  if (!url) return null;
  return <img data-testid="share-file-preview" src={url} alt="" style={{ maxWidth: 240, maxHeight: 160 }} />;
}

export interface ShareFileTabProps {
  roomId: string | number;
  /** Whether a student has the touch-control option "focusMode" on. */
  focusModeOf(studentId: string): boolean;
  readImage(path: string): Promise<Uint8Array>;
  notify(type: NoticeType, message: string): void;
  now(): number;
  t: T;
}

const sizeText = (bytes: number) =>
  bytes >= 1_048_576 ? `${(bytes / 1_048_576).toFixed(1)} MB` : `${Math.max(1, Math.round(bytes / 1024))} KB`;

export function ShareFileTab({ roomId, focusModeOf, readImage, notify, now, t }: ShareFileTabProps) {
  const selection = useShareSelection();
  const files = selection.fileResults;
  const [file, setFile] = useState<PickedFile | null>(null);
  const [autoOpen, setAutoOpen] = useState(false);
  const focusNotice = selection.selectedIds.some((id) => focusModeOf(id));

  const pick = async () => {
    try {
      const picked = await files.pickFile();
      if (picked) setFile(picked);
    } catch (error) {
      notify('error', (error instanceof Error && error.message) || t('fileTransfer.errors.fileSelectionFailed'));
    }
  };

  const send = async () => {
    if (!file) {
      notify('error', t('fileTransfer.errors.noFileSelected'));
      return;
    }
    const targets = [...selection.selectedIds];
    if (targets.length === 0) {
      notify('error', t('fileTransfer.errors.noStudentSelected'));
      return;
    }
    files.setLastFileInfo({ targetStudentIds: targets, startedAt: now() });
    try {
      const result = await files.sendFile(file.path, targets, roomId, { autoOpenOnStudent: autoOpen });
      if (result?.success) notify('success', t('fileTransfer.success.transmissionComplete'));
      else if (result && !result.cancelled) notify('error', result.error || SEND_FAILED);
    } catch (error) {
      notify('error', (error instanceof Error && error.message) || SEND_FAILED);
    }
  };

  // The stages' ranges overlap (the preparation after the readiness wait, a verification that starts over): the bar
  // keeps the highest value of the send it shows, so it never goes back; a new send starts it again.
  const top = useRef(0);
  const transferring = useRef(false);
  if (files.isTransferring && !transferring.current) top.current = 0;
  transferring.current = files.isTransferring;
  const mapped = Math.round(progressPercent(files.progress));
  const percent = files.progress ? Math.max(top.current, mapped) : mapped;
  top.current = percent;
  return (
    <section data-testid="share-file-tab" style={{ display: 'flex', flexDirection: 'column', gap: 12, padding: 16 }}>
      <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
        <button type="button" data-testid="share-file-pick" disabled={files.isTransferring} onClick={() => void pick()}>
          {t('fileTransfer.unified.selectFile')}
        </button>
        <span data-testid="share-file-name">
          {file ? `${file.name} (${sizeText(file.size)})` : t('fileTransfer.unified.noFileSelected')}
        </span>
      </div>
      {file && <Preview file={file} readImage={readImage} />}
      <label style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
        <input
          type="checkbox"
          data-testid="share-file-auto-open"
          checked={autoOpen}
          onChange={(event) => setAutoOpen(event.target.checked)}
        />
        {AUTO_OPEN_LABEL}
      </label>
      {focusNotice && <p data-testid="share-file-focus-notice">{t('fileTransfer.focusModeNotice')}</p>}
      {(files.isTransferring || files.progress) && (
        <div data-testid="share-file-progress" data-percent={percent} data-stage={files.progress?.stage ?? ''}>
          <div style={{ height: 8, background: '#ddd', borderRadius: 4 }}>
            <div style={{ width: `${percent}%`, height: '100%', background: '#4ECDC4', borderRadius: 4 }} />
          </div>
          <span>{percent}%</span>
        </div>
      )}
      <div style={{ display: 'flex', gap: 8 }}>
        <button type="button" data-testid="share-file-send" disabled={files.isTransferring} onClick={() => void send()}>
          {t('fileTransfer.unified.startTransfer')}
        </button>
        {files.isTransferring && (
          <button type="button" data-testid="share-file-cancel" onClick={() => void files.cancelTransfer()}>
            {t('fileTransfer.progress.cancelTransfer')}
          </button>
        )}
      </div>
    </section>
  );
}
