// A student's side of file collection: listens for the teacher's collections of this room, asks which one is open
// (only the latest answer counts, and only while no open or close came after it), opens the submission window by
// itself when asked, picks a file of an allowed type, and submits it to the collection's teacher alone while
// telling the service each status. A close during an upload cancels it. Free of React; page thread only.
import { mergeProgress, type PickedFile, type TransferProgress } from '../../../../hooks/useFileTransfer';
import type { PickFileOptions } from '../../../../services/desktop/fileSystemAdapter';
import type { ProgressEvent, SendOptions, TransferResult } from '../../../../services/fileTransfer/send';
import {
  CLOSE_REASON,
  COLLECT_TEXTS,
  LIMIT_MARKER,
  makeId,
  pickerFilter,
  typeRefusal,
  typesOf,
  type AllowedType,
} from './collectTypes';

type Json = Record<string, unknown>;

export interface ActiveCollection {
  collectionId: string;
  title: string;
  description: string;
  allowedTypes: AllowedType[];
  maxFiles: number;
  submittedCount: number;
  teacherClientId: string;
  autoOpen: boolean;
}

export interface StudentCollectionState {
  activeCollection: ActiveCollection | null;
  modalVisible: boolean;
  lastSubmittedFileName: string | null;
  isSubmitting: boolean;
  transferProgress: TransferProgress | null;
}

/** The file-collection socket as a student uses it. */
export interface StudentCollectionSocket {
  onCollectionOpen(callback: (data: Json) => void): () => void;
  onCollectionClose(callback: (data: Json) => void): () => void;
  onQueryResult(callback: (data: Json) => void): () => void;
  queryActive(roomId: unknown): boolean;
  sendSubmissionStatus(status: Json): Promise<Json>;
}

export interface StudentCollectionDeps {
  socket(): StudentCollectionSocket | null;
  transmitter: {
    sendFile(
      path: string,
      targets: string[],
      roomId: string | number,
      options: SendOptions,
      onProgress: (event: ProgressEvent) => void,
    ): Promise<TransferResult>;
    cancelFile(fileId: string, reason: string): Promise<void>;
  };
  /** The teacher's refusals of a file (`FILE_ERROR`); a refusal ends the upload with its text at once. */
  onFileError?(callback: (data: Json) => void): () => void;
  pickFile(options: PickFileOptions): Promise<string | null>;
  fileInfo(path: string): Promise<{ name: string; size: number }>;
  notify(type: 'success' | 'error' | 'warning' | 'info', message: string): void;
  now(): number;
  random?: () => number;
  log?: Pick<Console, 'warn'>;
}

const EMPTY: StudentCollectionState = {
  activeCollection: null,
  modalVisible: false,
  lastSubmittedFileName: null,
  isSubmitting: false,
  transferProgress: null,
};
const causeOf = (error: unknown) => (error instanceof Error && error.message ? error.message : String(error));
const text = (value: unknown) => (typeof value === 'string' ? value : '');
const sameRoom = (data: Json, roomId: string | number) =>
  data.roomId === undefined || data.roomId === null || String(data.roomId) === String(roomId);

function collectionOf(data: Json, clientId: string): ActiveCollection | null {
  const collectionId = text(data.collectionId);
  const teacherClientId = text(data.teacherClientId);
  if (!collectionId || !teacherClientId) return null;
  const targets = Array.isArray(data.targetClientIds) ? data.targetClientIds : [];
  if (targets.length > 0 && !targets.includes(clientId)) return null;
  return {
    collectionId,
    title: text(data.title),
    description: text(data.description),
    allowedTypes: typesOf(data.allowedTypes),
    maxFiles: Math.max(1, typeof data.maxFiles === 'number' ? data.maxFiles : 1),
    submittedCount: typeof data.submittedCount === 'number' ? data.submittedCount : 0,
    teacherClientId,
    autoOpen: data.autoOpen !== false,
  };
}

class Refused extends Error {}

export class StudentCollection {
  private state: StudentCollectionState = EMPTY;
  private readonly listeners = new Set<() => void>();
  private room: { roomId: string | number; clientId: string } | null = null;
  private asked = 0;
  private answered = 0;
  private newsSinceQuery = false;
  private upload: { fileId: string | null; closed: boolean; refusal: string | null } | null = null;

  constructor(private readonly deps: StudentCollectionDeps) {}

  getState = (): StudentCollectionState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  private set(next: Partial<StudentCollectionState>): void {
    this.state = { ...this.state, ...next };
    for (const listener of [...this.listeners]) listener();
  }

  /** Listens for this room's collections and asks for the open one; the returned function stops. */
  start(roomId: string | number, clientId: string): () => void {
    const socket = this.deps.socket();
    if (!socket) return () => undefined;
    const room = { roomId, clientId };
    this.room = room;
    const live = () => this.room === room;
    const offs = [
      socket.onCollectionOpen((data) => live() && this.onOpen(data)),
      socket.onCollectionClose((data) => live() && this.onClose(data)),
      socket.onQueryResult((data) => live() && this.onQueryResult(data)),
    ];
    this.query();
    return () => {
      for (const off of offs) off();
      if (live()) {
        this.room = null;
        this.set(EMPTY);
      }
    };
  }

  query(): void {
    const socket = this.deps.socket();
    if (!socket || !this.room) return;
    this.asked += 1;
    this.newsSinceQuery = false;
    if (!socket.queryActive(this.room.roomId)) this.asked -= 1;
  }

  private onQueryResult(data: Json): void {
    this.answered = Math.min(this.answered + 1, this.asked);
    const room = this.room;
    if (!room || this.answered < this.asked || this.newsSinceQuery || !sameRoom(data, room.roomId)) return;
    const list = Array.isArray(data.collections) ? (data.collections as Json[]) : [];
    const found = list.map((c) => collectionOf(c, room.clientId)).find((c) => c !== null) ?? null;
    if (!found) {
      if (!this.state.isSubmitting) this.set(EMPTY);
      return;
    }
    if (this.state.activeCollection?.collectionId === found.collectionId) {
      this.set({ activeCollection: found });
      return;
    }
    this.set({ ...EMPTY, activeCollection: found, modalVisible: found.autoOpen });
  }

  private onOpen(data: Json): void {
    const room = this.room;
    if (!room || !sameRoom(data, room.roomId)) return;
    this.newsSinceQuery = true;
    const found = collectionOf(data, room.clientId);
    if (!found) {
      this.set(EMPTY);
      return;
    }
    this.set({ ...EMPTY, activeCollection: found, modalVisible: found.autoOpen });
  }

  private onClose(data: Json): void {
    const room = this.room;
    if (!room || !sameRoom(data, room.roomId)) return;
    this.newsSinceQuery = true;
    const upload = this.upload;
    if (upload) {
      upload.closed = true;
      // The cancel tells no notice of its own: the close text below is the one the student sees.
      if (upload.fileId) {
        this.deps.transmitter.cancelFile(upload.fileId, CLOSE_REASON).catch((error: unknown) => {
          this.deps.log?.warn('[useFileCollectionStudent] Cancel after close failed:', error);
        });
      }
      this.deps.notify('warning', COLLECT_TEXTS.closedDuringUpload);
    }
    this.set(EMPTY);
  }

  openModal(): void {
    if (this.state.activeCollection) this.set({ modalVisible: true });
  }

  closeModal(): void {
    this.set({ modalVisible: false });
  }

  /** Picks a file the collection takes; null (with a notice) when refused or none was chosen. */
  async pickFile(): Promise<PickedFile | null> {
    const active = this.state.activeCollection;
    try {
      if (!active) throw new Refused(COLLECT_TEXTS.noActive);
      if (active.submittedCount >= active.maxFiles) throw new Refused(COLLECT_TEXTS.limitReached);
      const filter = pickerFilter(active.allowedTypes);
      const path = await this.deps.pickFile({ filterName: filter.filterName, extensions: filter.extensions });
      if (!path) return null;
      const info = await this.deps.fileInfo(path);
      const refusal = typeRefusal(active.allowedTypes, info.name);
      if (refusal) throw new Refused(refusal);
      return { path, name: info.name, size: info.size };
    } catch (error) {
      this.deps.notify('error', causeOf(error));
      return null;
    }
  }

  /** Tells the service a status of this student's submission; its answer updates the counts. */
  async sendStatus(status: Json): Promise<Json> {
    const socket = this.deps.socket();
    const active = this.state.activeCollection;
    const room = this.room;
    if (!socket) throw new Error(COLLECT_TEXTS.unavailable);
    if (!active || !room) throw new Error(COLLECT_TEXTS.noActive);
    const reply = await socket.sendSubmissionStatus({
      roomId: room.roomId,
      collectionId: active.collectionId,
      studentClientId: room.clientId,
      ...status,
    });
    const current = this.state.activeCollection;
    if (current?.collectionId === active.collectionId) {
      this.set({
        activeCollection: {
          ...current,
          submittedCount: typeof reply.submittedCount === 'number' ? reply.submittedCount : current.submittedCount,
          maxFiles: typeof reply.maxFiles === 'number' ? Math.max(1, reply.maxFiles) : current.maxFiles,
        },
      });
    }
    return reply;
  }

  /** Submits one file to the collection's teacher; true once the teacher has it. */
  async submitFile(path: string, name: string, size: number): Promise<boolean> {
    const active = this.state.activeCollection;
    const room = this.room;
    if (this.state.isSubmitting) return false;
    const refusal =
      !active || !room
        ? COLLECT_TEXTS.noActive
        : active.submittedCount >= active.maxFiles
          ? COLLECT_TEXTS.limitReached
          : typeRefusal(active.allowedTypes, name);
    if (refusal || !active || !room) {
      this.deps.notify('error', refusal ?? COLLECT_TEXTS.noActive);
      return false;
    }
    const submissionId = makeId('file-collection-submission-', this.deps.now(), this.deps.random ?? Math.random);
    const upload = { fileId: null as string | null, closed: false, refusal: null as string | null };
    const teacherId = active.teacherClientId;
    const offRefusals = this.deps.onFileError?.((data) => {
      if (!upload.fileId || data.fileId !== upload.fileId || data.studentId !== teacherId || upload.refusal) return;
      upload.refusal = text(data.error) || COLLECT_TEXTS.sendFailed;
      void this.deps.transmitter.cancelFile(upload.fileId, 'rejected').catch(() => undefined);
    });
    this.upload = upload;
    let uploadingSent = false;
    let submittedSent = false;
    this.set({
      isSubmitting: true,
      transferProgress: { stage: 'preparing', prepProgress: 0, totalStudents: 1, stageStartedAt: this.deps.now() },
    });
    try {
      await this.sendStatus({ status: 'uploading', submissionId, fileName: name, fileSize: size });
      uploadingSent = true;
      if (upload.closed) throw new Refused(COLLECT_TEXTS.closedDuringUpload);
      const teacher = active.teacherClientId;
      const result = await this.deps.transmitter.sendFile(
        path,
        [teacher],
        room.roomId,
        {
          onFileId: (id) => {
            upload.fileId = id;
            if (upload.closed) void this.deps.transmitter.cancelFile(id, CLOSE_REASON).catch(() => undefined);
          },
        },
        (event) => {
          const current = this.state.transferProgress;
          if (current && this.upload === upload)
            this.set({ transferProgress: mergeProgress(current, event, this.deps.now()) });
        },
      );
      if (upload.refusal) throw new Refused(upload.refusal);
      if (upload.closed || result.cancelled) throw new Refused(COLLECT_TEXTS.closedDuringUpload);
      if (!result.success || !result.completedStudents.includes(teacher)) {
        throw new Error(result.failedStudents[teacher]?.error || result.error || COLLECT_TEXTS.sendFailed);
      }
      if (this.upload === upload) {
        const current = this.state.transferProgress;
        if (current) this.set({ transferProgress: mergeProgress(current, { stage: 'completed' }, this.deps.now()) });
      }
      await this.sendStatus({
        status: 'submitted',
        submissionId,
        fileId: result.fileId,
        fileName: name,
        fileSize: size,
      });
      submittedSent = true;
      this.set({ lastSubmittedFileName: name });
      return true;
    } catch (error) {
      const raw = causeOf(error);
      const message = raw.includes(LIMIT_MARKER) ? COLLECT_TEXTS.limitReached : raw;
      if (uploadingSent && !submittedSent && !upload.closed) {
        await this.sendStatus({
          status: 'failed',
          submissionId,
          fileName: name,
          fileSize: size,
          errorMessage: message,
        }).catch((failure: unknown) =>
          this.deps.log?.warn('[useFileCollectionStudent] Failed status not sent:', failure),
        );
      }
      // A close already told its own text.
      if (!upload.closed) this.deps.notify('error', message);
      return false;
    } finally {
      offRefusals?.();
      if (this.upload === upload) {
        this.upload = null;
        this.set({ isSubmitting: false });
      }
    }
  }
}
