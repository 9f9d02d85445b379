// `ReceivedFilesContent`: the files this machine received in the current room, by day, to open or delete. Opened
// from the in-class screen's header.
import { useCallback, useEffect, useState } from 'react';
import type { FilePathManager, HistoryEntry } from '../../services/fileTransfer/receive';
import type { ToastType } from '../../services/notifications/toastStore';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { groupByDay, sizeOf, timeOf } from './receivedFilesList';
import { useLocalImageUrl } from './localImage';

type Translate = (key: string, values?: Record<string, unknown>) => string;

export interface ReceivedFilesProps {
  roomId: number;
  paths: Pick<FilePathManager, 'getFileHistoryForRoom' | 'openFile' | 'deleteFile'>;
  /** The bytes of an image file, for its thumbnail. */
  readImage(path: string): Promise<Uint8Array>;
  now(): number;
  toast(type: ToastType, message: string): void;
  t: Translate;
  onClose(): void;
}

function Thumbnail({ entry, readImage }: { entry: HistoryEntry; readImage(path: string): Promise<Uint8Array> }) {
  const url = useLocalImageUrl(entry.filePath, entry.fileName, readImage);
  if (url) return <img src={url} alt="" width={36} height={36} style={{ objectFit: 'cover', borderRadius: 4 }} />;
  return (
    <span aria-hidden="true" style={{ width: 36, textAlign: 'center', fontSize: 22 }}>
      📄
    </span>
  );
}

export function ReceivedFilesContent({ roomId, paths, readImage, now, toast, t, onClose }: ReceivedFilesProps) {
  const theme = useHalvTheme();
  const [entries, setEntries] = useState<HistoryEntry[] | null>(null);
  const [failed, setFailed] = useState(false);

  const load = useCallback(() => {
    try {
      setEntries(paths.getFileHistoryForRoom(roomId));
      setFailed(false);
    } catch {
      setFailed(true);
    }
  }, [paths, roomId]);
  useEffect(load, [load]);

  const open = (entry: HistoryEntry) =>
    void paths.openFile(entry.filePath).catch(() => toast('error', t('fileTransfer.notification.openFileFailed')));
  const remove = async (entry: HistoryEntry) => {
    try {
      await paths.deleteFile(entry.fileId);
      toast('success', t('fileTransfer.modal.fileDeleted'));
    } catch {
      toast('error', t('fileTransfer.modal.deleteFileFailed'));
    }
    load();
  };

  const groups = entries ? groupByDay(entries, now(), t) : [];
  return (
    <div
      role="dialog"
      aria-labelledby="received-files-title"
      data-testid="received-files"
      style={{
        position: 'fixed',
        inset: 0,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: 'rgba(0, 0, 0, 0.4)',
        zIndex: 50,
      }}
    >
      <div
        style={{
          width: 480,
          maxHeight: '80%',
          display: 'flex',
          flexDirection: 'column',
          background: theme.colors.background,
          color: theme.colors.text,
          borderRadius: 12,
          padding: 16,
          gap: 12,
        }}
      >
        <div style={{ display: 'flex', alignItems: 'center' }}>
          <h2 id="received-files-title" style={{ margin: 0, flex: 1, fontSize: 18 }}>
            {t('fileTransfer.tabs.received')}
          </h2>
          <button type="button" data-testid="received-files-close" aria-label={t('common.close')} onClick={onClose}>
            ✕
          </button>
        </div>
        <div style={{ overflowY: 'auto', flex: 1 }}>
          {failed && <p data-testid="received-files-error">{t('fileTransfer.modal.loadFilesFailed')}</p>}
          {!failed && entries?.length === 0 && (
            <p data-testid="received-files-empty">{t('fileTransfer.modal.noFiles')}</p>
          )}
          {groups.map((group) => (
            <section key={group.key} data-testid="received-files-day">
              <h3 style={{ fontSize: 14, color: theme.colors.textSecondary }}>{group.title}</h3>
              <ul style={{ listStyle: 'none', margin: 0, padding: 0 }}>
                {group.entries.map((entry) => (
                  <li
                    key={entry.fileId}
                    data-testid="received-file"
                    data-file-id={entry.fileId}
                    style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '6px 0' }}
                  >
                    <button
                      type="button"
                      data-testid="received-file-open"
                      onClick={() => open(entry)}
                      style={{
                        flex: 1,
                        display: 'flex',
                        alignItems: 'center',
                        gap: 8,
                        background: 'none',
                        border: 'none',
                        color: 'inherit',
                        textAlign: 'left',
                        font: 'inherit',
                        cursor: 'pointer',
                      }}
                    >
                      <Thumbnail entry={entry} readImage={readImage} />
                      <span style={{ flex: 1, minWidth: 0 }}>
                        <span data-testid="received-file-name" style={{ display: 'block', fontWeight: 600 }}>
                          {entry.fileName}
                        </span>
                        <span style={{ fontSize: 12, color: theme.colors.textSecondary }}>
                          {timeOf(entry.receivedAt, t)} · {sizeOf(entry.fileSize)}
                        </span>
                      </span>
                    </button>
                    <button
                      type="button"
                      data-testid="received-file-delete"
                      aria-label={t('common.delete')}
                      onClick={() => void remove(entry)}
                    >
                      🗑
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          ))}
        </div>
        {entries && !failed && (
          <footer data-testid="received-files-total" style={{ fontSize: 12, color: theme.colors.textSecondary }}>
            {t('fileTransfer.modal.totalFiles', { count: entries.length })}
          </footer>
        )}
      </div>
    </div>
  );
}
