// Sending a file from a screen: picks it, runs the page's transmitter, folds its progress events into one view of
// the transfer, and tells the outcome as a notice. One send at a time per hook.
import { useCallback, useMemo, useRef, useState } from 'react';
import { getFileSystemAdapter, type PickFileOptions } from '../services/desktop/fileSystemAdapter';
import {
  fileTransmitter,
  type FileTransmitter,
  type ProgressEvent,
  type SendOptions,
  type TransferResult,
} from '../services/fileTransfer/send';
import { toastStore, type ToastType } from '../services/notifications/toastStore';
import { useLocale } from '../providers/LocaleProvider';

const TAG = '[useFileTransfer]';
export const DISABLED_TEXT = 'File transfer is disabled';

export interface TransferProgress extends ProgressEvent {
  stageStartedAt: number;
}

export interface PickedFile {
  path: string;
  name: string;
  size: number;
}

export interface FileTransferHookDeps {
  transmitter: Pick<FileTransmitter, 'sendFile' | 'cancelFile'>;
  pickFile(options?: PickFileOptions): Promise<string | null>;
  fileInfo(path: string): Promise<{ name: string; size: number }>;
  notify(type: ToastType, message: string): void;
  now(): number;
  /** The locale's translation when not given. */
  t?: (key: string, values?: Record<string, unknown>) => string;
  log?: Pick<Console, 'log' | 'warn' | 'error'>;
}

const pageDeps: FileTransferHookDeps = {
  transmitter: fileTransmitter,
  pickFile: (options) => getFileSystemAdapter().pickFile(options),
  fileInfo: (path) => getFileSystemAdapter().getFileInfo(path),
  notify: (type, message) => void toastStore.show(type, message),
  now: () => Date.now(),
};

const causeOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** A progress view with one event folded in: a new stage restarts the stage's clock; other fields are copied. */
export function mergeProgress(current: TransferProgress, event: ProgressEvent, now: number): TransferProgress {
  const next: TransferProgress = { ...current };
  for (const [key, value] of Object.entries(event) as [keyof ProgressEvent, unknown][]) {
    if (key === 'stage' || value === undefined) continue;
    (next as unknown as Record<string, unknown>)[key] = value;
  }
  if (event.stage) {
    if (event.stage !== current.stage) next.stageStartedAt = now;
    next.stage = event.stage;
  }
  return next;
}

export function useFileTransfer(enabled = true, deps: FileTransferHookDeps = pageDeps) {
  const locale = useLocale();
  const t = useMemo(
    () => deps.t ?? ((key: string, values?: Record<string, unknown>) => locale.t(key, values)),
    [deps, locale],
  );
  const log = deps.log ?? console;
  const [isTransferring, setTransferring] = useState(false);
  const [progress, setProgress] = useState<TransferProgress | null>(null);
  const [transferResult, setTransferResult] = useState<TransferResult | null>(null);
  const running = useRef(false);
  const fileId = useRef<string | null>(null);

  const guard = useCallback(() => {
    if (!enabled) throw new Error(DISABLED_TEXT);
  }, [enabled]);

  const pickFile = useCallback(
    async (filter?: PickFileOptions): Promise<PickedFile | null> => {
      guard();
      try {
        const path = await deps.pickFile(filter);
        if (!path) return null;
        const info = await deps.fileInfo(path);
        return { path, name: info.name, size: info.size };
      } catch (error) {
        deps.notify('error', `${t('fileTransfer.errors.fileSelectionFailed')}: ${causeOf(error)}`);
        return null;
      }
    },
    [deps, guard, t],
  );

  const sendFile = useCallback(
    async (
      filePath: string,
      targetStudentIds: string[],
      roomId: string | number,
      options: SendOptions = {},
    ): Promise<TransferResult | undefined> => {
      guard();
      if (running.current) {
        log.warn(TAG, 'A file transfer is already running');
        return undefined;
      }
      running.current = true;
      setTransferring(true);
      setTransferResult(null);
      const total = targetStudentIds.length;
      setProgress({
        stage: 'preparing',
        prepProgress: 0,
        totalStudents: total,
        readyStudents: 0,
        completedStudents: 0,
        failedStudents: 0,
        readyStudentIds: [],
        completedStudentIds: [],
        failedStudentIds: [],
        stageStartedAt: deps.now(),
      });
      let result: TransferResult;
      try {
        result = await deps.transmitter.sendFile(
          filePath,
          targetStudentIds,
          roomId,
          {
            ...options,
            onFileId: (id) => {
              fileId.current = id;
              options.onFileId?.(id);
            },
          },
          (event) => setProgress((current) => (current ? mergeProgress(current, event, deps.now()) : current)),
        );
        const failedIds = Object.keys(result.failedStudents);
        const everyone = result.completedStudents.length + failedIds.length || total;
        setProgress((current) => ({
          ...(current ?? { stageStartedAt: deps.now() }),
          stage: 'completed',
          stageStartedAt: current?.stage === 'completed' ? current.stageStartedAt : deps.now(),
          prepProgress: 100,
          transmitProgress: 100,
          completedStudents: result.completedStudents.length,
          failedStudents: failedIds.length,
          completedStudentIds: result.completedStudents,
          failedStudentIds: failedIds,
        }));
        if (result.cancelled) {
          // The cancel told its own notice.
        } else if (result.success) {
          if (failedIds.length > 0) {
            deps.notify(
              'error',
              t('fileTransfer.errors.transferPartiallyFailed', { failed: failedIds.length, total: everyone }),
            );
          } else {
            deps.notify(
              'success',
              t('fileTransfer.notifications.transferComplete', {
                completed: result.completedStudents.length,
                total: everyone,
              }),
            );
          }
        } else {
          deps.notify('error', result.error || t('fileTransfer.errors.transferFailed'));
        }
      } catch (error) {
        const message =
          error instanceof Error && error.message ? error.message : t('fileTransfer.errors.transferFailed');
        deps.notify('error', message);
        result = {
          success: false,
          fileId: fileId.current ?? '',
          completedStudents: [],
          failedStudents: {},
          error: message,
        };
      } finally {
        running.current = false;
        fileId.current = null;
        setTransferring(false);
      }
      setTransferResult((current) => (current?.cancelled ? current : result));
      return result;
    },
    [deps, guard, log, t],
  );

  const cancelTransfer = useCallback(
    async ({ notify = true, reason = 'user_cancel' }: { notify?: boolean; reason?: string } = {}) => {
      guard();
      const id = fileId.current;
      if (!id) return;
      try {
        await deps.transmitter.cancelFile(id, reason);
        if (notify) deps.notify('info', t('fileTransfer.notifications.transferCancelled'));
        setTransferResult({
          success: false,
          fileId: id,
          completedStudents: [],
          failedStudents: {},
          error: t('fileTransfer.errors.userCancelledTransfer'),
          cancelled: true,
        });
      } catch (error) {
        deps.notify('error', `${t('fileTransfer.errors.cancelFailed')}: ${causeOf(error)}`);
      }
    },
    [deps, guard, t],
  );

  const resetTransfer = useCallback(() => {
    guard();
    setProgress(null);
    setTransferResult(null);
  }, [guard]);

  return { isTransferring, progress, transferResult, pickFile, sendFile, cancelTransfer, resetTransfer };
}
