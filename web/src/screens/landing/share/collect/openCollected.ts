// "바로 열기" of a collected file: found in the room's received-file history by its id; a PDF goes to the in-app
// document viewer when there is one, anything else to the system, and only when the collection takes its type
// and it is no program.
import { isProgramName } from '../../../../services/fileTransfer/receive/names';
import { COLLECT_TEXTS, typeRefusal, type AllowedType } from './collectTypes';

export interface CollectedFileDeps {
  history(): { fileId: string; fileName: string; filePath: string }[];
  allowedTypes: AllowedType[];
  /** Shows a PDF in the application's document viewer; absent without one. */
  openPdf?(path: string, fileName: string): void;
  openWithSystem(path: string): Promise<void>;
  closePanel(): void;
}

export async function openCollectedFile(deps: CollectedFileDeps, fileId: string): Promise<void> {
  const entry = deps.history().find((e) => e.fileId === fileId);
  if (!entry) throw new Error(COLLECT_TEXTS.fileMissing);
  const name = entry.fileName || entry.filePath;
  const refusal = typeRefusal(deps.allowedTypes, name);
  if (refusal) throw new Error(refusal);
  if (isProgramName(name)) throw new Error(COLLECT_TEXTS.typeRefused.split(' 제출')[0]);
  if (deps.openPdf && name.toLowerCase().endsWith('.pdf')) {
    deps.openPdf(entry.filePath, name);
    deps.closePanel();
    return;
  }
  await deps.openWithSystem(entry.filePath);
}
