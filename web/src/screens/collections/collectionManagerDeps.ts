// What the collection manager uses of the page: the collection store and its files, the folder list, the shell's
// dialogs and files, the document tabs, and the ways it tells the teacher things.
import { collectionFileStore, localCollectionService } from '../../browser/collections';
import { documentHub, openFileInBrowserTab } from '../../browser/collections/documentHub';
import { invoke } from '../../services/bridge/invoke';
import { LocalFolderService } from '../../services/collections/localFolderService';
import type { PackTransferDeps } from '../../services/collections/packTransfer';
import { getFileSystemAdapter, isFileSystemAvailable } from '../../services/desktop/fileSystemAdapter';
import { toastStore, type ToastType } from '../../services/notifications/toastStore';
import { appAlert } from '../../ui/appAlert';

type CollectionStore = typeof localCollectionService;
type FileStore = typeof collectionFileStore;

export interface CollectionManagerDeps {
  collections: Pick<
    CollectionStore,
    | 'getAllCollections'
    | 'createCollection'
    | 'updateCollection'
    | 'deleteCollection'
    | 'addItemToCollection'
    | 'removeItemFromCollection'
  >;
  files: Pick<FileStore, 'getCollectionFileSize' | 'copyFileToCollection' | 'deleteCollectionItemFile'>;
  folders: Pick<LocalFolderService, 'getAll' | 'create' | 'rename' | 'delete'>;
  packs: PackTransferDeps;
  pickFile(): Promise<string | null>;
  fileInfo(path: string): Promise<{ name: string; size: number }>;
  openUrlInTab(url: string, name: string): void;
  openFileInTab(path: string, fileName: string): { ok: true } | { ok: false; reason: string };
  alert(title: string, message: string): void;
  toast(type: ToastType, message: string): void;
  /** Asks with a cancel and a destructive button; true to go on. */
  confirm(title: string, message: string, cancel: string, destructive: string): Promise<boolean>;
  newId(): string;
}

export function pageCollectionManagerDeps(): CollectionManagerDeps {
  const fs = () => getFileSystemAdapter();
  return {
    collections: localCollectionService,
    files: collectionFileStore,
    folders: new LocalFolderService(),
    packs: {
      available: isFileSystemAvailable,
      saveDialog: (options) => invoke<string | null>('plugin:dialog|save', { options }),
      openDialog: async (options) => {
        const chosen = await invoke<string | string[] | null>('plugin:dialog|open', { options });
        return Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
      },
      readFile: (path) => fs().readFile(path),
      writeFile: (path, bytes) => fs().writeFile(path, bytes),
      unzip: (args) => invoke<string>('class_collection_unzip', { ...args }),
      store: {
        getPackagePath: (id) => collectionFileStore.getPackagePath(id),
        getCollectionDir: (id) => collectionFileStore.getCollectionDir(id),
        ensureDir: (path) => collectionFileStore.ensureDir(path),
        insertCollectionRaw: (collection, options) => localCollectionService.insertCollectionRaw(collection, options),
      },
      newId: () => crypto.randomUUID(),
      now: () => Date.now(),
    },
    pickFile: () => fs().pickFile(),
    fileInfo: (path) => fs().getFileInfo(path),
    openUrlInTab: (url, name) => documentHub.openUrlInTab(url, name),
    openFileInTab: (path, fileName) => openFileInBrowserTab(path, fileName),
    alert: (title, message) => appAlert.alert(title, message),
    toast: (type, message) => void toastStore.show(type, message),
    confirm: (title, message, cancel, destructive) =>
      new Promise((resolve) =>
        appAlert.alert(
          title,
          message,
          [
            { text: cancel, style: 'cancel', onPress: () => resolve(false) },
            { text: destructive, style: 'destructive', onPress: () => resolve(true) },
          ],
          { onDismiss: () => resolve(false) },
        ),
      ),
    newId: () => crypto.randomUUID(),
  };
}
