// Export of a collection as a class pack, and import of a pack as a new collection. Neither throws: every failure
// is {ok: false, reason}, the reason an error key or the native side's text; "cancelled" when the teacher closed
// the chooser.
import { exportFileName, importNameOf, nativePathOf, PACK_EXTENSION, readManifest } from './classPack';
import type { LocalCollection } from './records';

const TAG = '[CollectionExportImport]';
export const CANCELLED = 'cancelled';
const MISSING_FILE_PATH = 'collectionExportImport.error.missingFilePath';
const REGISTRATION_FAILED = 'collectionExportImport.error.registrationFailed';
const UNSUPPORTED_PLATFORM = 'collectionExportImport.error.unsupportedPlatform';

interface DialogFilter {
  name: string;
  extensions: string[];
}

/** What the export and import need of the shell and the collection store. */
export interface PackTransferDeps {
  available(): boolean;
  saveDialog(options: { defaultPath: string; filters: DialogFilter[] }): Promise<string | null>;
  openDialog(options: { multiple: false; directory: false; filters: DialogFilter[] }): Promise<string | null>;
  readFile(path: string): Promise<Uint8Array>;
  writeFile(path: string, bytes: Uint8Array): Promise<void>;
  unzip(args: { sourcePath: string; targetDir: string; targetPackagePath: string }): Promise<string>;
  store: {
    getPackagePath(collectionId: string): Promise<string>;
    getCollectionDir(collectionId: string): Promise<string>;
    ensureDir(path: string): Promise<void>;
    insertCollectionRaw(collection: LocalCollection, options: { skipRepackage: boolean }): Promise<boolean>;
  };
  newId(): string;
  now(): number;
}

export type ExportResult = { ok: true; destination: string } | { ok: false; reason: string };
export type ImportResult = { ok: true; collection: LocalCollection } | { ok: false; reason: string };

const reasonOf = (error: unknown) => (error instanceof Error ? error.message : String(error)) || 'unknown';
const packFilter = (filterName: string): DialogFilter[] => [{ name: filterName, extensions: [PACK_EXTENSION] }];

export async function exportCollection(
  deps: PackTransferDeps,
  collection: Pick<LocalCollection, 'id' | 'name'>,
  options: { filterName: string },
): Promise<ExportResult> {
  if (!deps.available()) return { ok: false, reason: UNSUPPORTED_PLATFORM };
  try {
    const destination = await deps.saveDialog({
      defaultPath: exportFileName(collection.name),
      filters: packFilter(options.filterName),
    });
    if (destination === null) return { ok: false, reason: CANCELLED };
    if (destination === '') return { ok: false, reason: MISSING_FILE_PATH };
    const bytes = await deps.readFile(await deps.store.getPackagePath(collection.id));
    await deps.writeFile(nativePathOf(destination), bytes);
    return { ok: true, destination };
  } catch (error) {
    console.error(`${TAG} export failed:`, error);
    return { ok: false, reason: reasonOf(error) };
  }
}

export async function importCollection(
  deps: PackTransferDeps,
  folderId: string | null,
  options: { defaultName: string; filterName: string },
): Promise<ImportResult> {
  if (!deps.available()) return { ok: false, reason: UNSUPPORTED_PLATFORM };
  try {
    const chosen = await deps.openDialog({
      multiple: false,
      directory: false,
      filters: packFilter(options.filterName),
    });
    if (chosen === null) return { ok: false, reason: CANCELLED };
    if (chosen === '') return { ok: false, reason: MISSING_FILE_PATH };
    const defaultName = importNameOf(chosen) ?? options.defaultName;
    const id = deps.newId();
    const folder = await deps.store.getCollectionDir(id);
    await deps.store.ensureDir(folder);
    const targetPackagePath = await deps.store.getPackagePath(id);
    const manifest = await deps.unzip({ sourcePath: nativePathOf(chosen), targetDir: folder, targetPackagePath });
    const contents = readManifest(manifest, { folder, defaultName, newId: deps.newId });
    const now = deps.now();
    const collection: LocalCollection = {
      id,
      ...contents,
      createdAt: now,
      updatedAt: now,
      syncStatus: 'local_only',
      folderId,
    };
    // The pack is already in place: registering it must not rebuild it.
    if (!(await deps.store.insertCollectionRaw(collection, { skipRepackage: true }))) {
      return { ok: false, reason: REGISTRATION_FAILED };
    }
    return { ok: true, collection };
  } catch (error) {
    console.error(`${TAG} import failed:`, error);
    return { ok: false, reason: reasonOf(error) };
  }
}
