// The page's one receiver and path manager over the shell: receive streams and checksums of the file-transfer
// commands, the downloads folder of the file-system adapter, the stored settings, and the receive journal in the
// application's data folder.
import { invoke, invokeRaw } from '../../bridge/invoke';
import { isOrvel } from '../../bridge/platform';
import { getFileSystemAdapter } from '../../desktop/fileSystemAdapter';
import { realTimers } from '../../http/timers';
import { StorageHelper } from '../../storage/storageHelper';
import { nativeFileTransferRtc } from '../native';
import { cacheSessionKey, clearSessionKey, independentFileTransferRtcTransport } from '../transport';
import { FilePathManager, type PathFiles } from './filePathManager';
import { FileReceiver, type ReceiveStreams } from './fileReceiver';
import { ReceiveJournal } from './receiveJournal';

const JOURNAL_NAME = 'receiving.json';

const asNumber = (value: unknown) => (typeof value === 'number' ? value : Number(value));

const pathFiles: PathFiles = {
  downloadDir: () => getFileSystemAdapter().getDownloadPath(),
  createDir: async (path) => void (await invoke('create_dir', { path, recursive: true })),
  exists: async (path) => (await invoke<boolean>('file_exists', { path })) === true,
  removeFile: async (path) => void (await invoke('remove_file', { path })),
  openWithDefaultApp: async (path) => void (await invoke('open_file_with_default_app', { path })),
};

const streams: ReceiveStreams = {
  open: (handleId, filePath) => invoke('ft_receive_stream_open', { handleId, filePath }),
  write: async (handleId, offset, bytes) =>
    asNumber(
      await invokeRaw('ft_receive_stream_write_raw', bytes, {
        'x-hv-handle-id': encodeURIComponent(handleId),
        'x-hv-offset': String(offset),
      }),
    ),
  close: async (handleId) => asNumber(await invoke('ft_receive_stream_close', { handleId })),
  discard: async (handleId, filePath) => void (await invoke('ft_receive_stream_discard', { handleId, filePath })),
  checksum: (filePath, chunkSize) => invoke<string>('calculate_file_checksum', { filePath, chunkSize }),
};

async function journalPath(): Promise<string> {
  const folder = await invoke<string>('plugin:path|resolve_directory', { directory: 'AppData' });
  return `${folder.replace(/[/\\]+$/, '')}/${JOURNAL_NAME}`;
}

const journal = new ReceiveJournal({
  read: async () => {
    const path = await journalPath();
    if (!(await invoke<boolean>('file_exists', { path }))) return null;
    return invoke<string>('read_text_file', { path });
  },
  write: async (content) => {
    const path = await journalPath();
    await invoke('create_dir', { path: path.slice(0, path.lastIndexOf('/')), recursive: true });
    await invoke('write_text_file', { path, content });
  },
  removeFile: (path) => pathFiles.removeFile(path),
});

export const pagePathManager = new FilePathManager({
  files: pathFiles,
  store: { get: (key) => StorageHelper.getItem(key), set: (key, value) => StorageHelper.setItem(key, value) },
  now: () => Date.now(),
});

export const fileReceiver = new FileReceiver({
  streams,
  transport: independentFileTransferRtcTransport,
  keys: { cache: cacheSessionKey, clear: clearSessionKey },
  pathManager: pagePathManager,
  journal,
  timers: realTimers,
  native: nativeFileTransferRtc,
});

/** Removes the partial files a former run of the page left behind; only the shell has files. */
export async function sweepPartialReceiveFiles(): Promise<void> {
  if (isOrvel()) await journal.sweep();
}
