// The teacher's file collection for the page: opening it for the chosen students, the per-student rows fed by the
// service's status relays, closing it (uploads still running fail), and the receiver's admission of a student's
// file: only while the collection is open for that student, only of an allowed type and within its remaining count.
// Free of React; page thread only.
import { COLLECT_TEXTS, makeId, typeRefusal, typesOf, type AllowedType } from './collectTypes';

type Json = Record<string, unknown>;

export type CollectionStatus = 'idle' | 'opening' | 'open' | 'closing' | 'closed' | 'error';
export type SubmissionStatus = 'waiting' | 'selecting' | 'uploading' | 'submitted' | 'failed';

export interface Submission {
  studentClientId: string;
  studentName: string;
  status: SubmissionStatus;
  submittedCount: number;
  maxFiles: number;
  remainingFiles: number;
  fileId: string | null;
  fileName: string | null;
  fileSize: number | null;
  errorMessage: string | null;
  updatedAt: number;
}

export interface CollectionOptions {
  roomId: string | number;
  title: string;
  description: string;
  targetClientIds: string[];
  allowedTypes: AllowedType[];
  maxFiles: number;
  autoOpen: boolean;
}

export interface TeacherCollectionState {
  status: CollectionStatus;
  collectionId: string | null;
  options: CollectionOptions | null;
  submissions: Record<string, Submission>;
  error: string | null;
}

export interface Summary {
  total: number;
  submitted: number;
  uploading: number;
  failed: number;
  waiting: number;
}

/** The file-collection socket as the teacher uses it. */
export interface TeacherCollectionSocket {
  openCollection(request: Json): Promise<Json>;
  closeCollection(request: Json): Promise<void>;
  onSubmissionStatus(callback: (data: Json) => void): () => void;
}

export interface TeacherCollectionDeps {
  socket(): TeacherCollectionSocket | null;
  now(): number;
  random?: () => number;
  log?: Pick<Console, 'warn'>;
}

const STATUSES: SubmissionStatus[] = ['waiting', 'selecting', 'uploading', 'submitted', 'failed'];
const IDLE: TeacherCollectionState = {
  status: 'idle',
  collectionId: null,
  options: null,
  submissions: {},
  error: null,
};
const causeOf = (error: unknown) => (error instanceof Error && error.message ? error.message : String(error));
const num = (value: unknown, fallback: number) =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;
const textOr = (value: unknown, fallback: string | null) => (typeof value === 'string' && value ? value : fallback);

export function summaryOf(submissions: Record<string, Submission>): Summary {
  const rows = Object.values(submissions);
  return {
    total: rows.length,
    submitted: rows.filter((r) => r.submittedCount > 0).length,
    uploading: rows.filter((r) => r.status === 'uploading').length,
    failed: rows.filter((r) => r.status === 'failed').length,
    waiting: rows.filter((r) => r.status === 'waiting' || r.status === 'selecting').length,
  };
}

/** "제출 3/4 · 업로드 중 1 · 실패 0" */
export const countsLine = (s: Summary) =>
  `제출 ${s.submitted}/${s.total} · 업로드 중 ${s.uploading} · 실패 ${s.failed}`;

export class TeacherCollection {
  private state: TeacherCollectionState = IDLE;
  private readonly listeners = new Set<() => void>();
  private unsubscribe: (() => void) | null = null;
  // Files taken from a student whose outcome the service has not told yet: they count against its remainder.
  private readonly inFlight = new Map<string, Set<string>>();

  constructor(private readonly deps: TeacherCollectionDeps) {}

  getState = (): TeacherCollectionState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  private set(next: Partial<TeacherCollectionState>): void {
    this.state = { ...this.state, ...next };
    for (const listener of [...this.listeners]) listener();
  }

  async startCollection(options: CollectionOptions, names: Record<string, string>): Promise<void> {
    const socket = this.deps.socket();
    const collectionId = makeId('file-collection-', this.deps.now(), this.deps.random ?? Math.random);
    const now = this.deps.now();
    const maxFiles = Math.min(5, Math.max(1, Math.floor(options.maxFiles)));
    const submissions: Record<string, Submission> = {};
    for (const id of options.targetClientIds) {
      submissions[id] = {
        studentClientId: id,
        studentName: names[id] ?? id,
        status: 'waiting',
        submittedCount: 0,
        maxFiles,
        remainingFiles: maxFiles,
        fileId: null,
        fileName: null,
        fileSize: null,
        errorMessage: null,
        updatedAt: now,
      };
    }
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.inFlight.clear();
    const fixed = { ...options, maxFiles, allowedTypes: typesOf(options.allowedTypes) };
    this.set({ status: 'opening', collectionId, options: fixed, submissions, error: null });
    try {
      if (!socket) throw new Error(COLLECT_TEXTS.unavailable);
      this.unsubscribe = socket.onSubmissionStatus((data) => this.onStatus(collectionId, data));
      await socket.openCollection({
        roomId: fixed.roomId,
        collectionId,
        title: fixed.title,
        description: fixed.description,
        targetClientIds: fixed.targetClientIds,
        allowedTypes: fixed.allowedTypes,
        maxFiles,
        autoOpen: fixed.autoOpen,
        openedAt: now,
      });
      if (this.state.collectionId === collectionId) this.set({ status: 'open' });
    } catch (error) {
      if (this.state.collectionId === collectionId) this.set({ status: 'error', error: causeOf(error) });
      throw error;
    }
  }

  async closeCollection(roomId: string | number, reason = 'teacher_closed'): Promise<void> {
    const collectionId = this.state.collectionId;
    if (!collectionId) return;
    this.set({ status: 'closing' });
    try {
      const socket = this.deps.socket();
      if (!socket) throw new Error(COLLECT_TEXTS.unavailable);
      await socket.closeCollection({ roomId, collectionId, reason, closedAt: this.deps.now() });
    } catch (error) {
      this.set({ status: 'error', error: causeOf(error) });
      throw error;
    }
    const now = this.deps.now();
    const submissions = Object.fromEntries(
      Object.entries(this.state.submissions).map(([id, row]) => [
        id,
        row.status === 'uploading'
          ? { ...row, status: 'failed' as const, errorMessage: COLLECT_TEXTS.cancelledByClose, updatedAt: now }
          : row,
      ]),
    );
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.inFlight.clear();
    this.set({ status: 'closed', submissions });
  }

  reset(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.inFlight.clear();
    this.set(IDLE);
  }

  private onStatus(collectionId: string, data: Json): void {
    if (data.collectionId !== collectionId || this.state.collectionId !== collectionId) return;
    const id = textOr(data.studentClientId, null);
    if (!id) return;
    const known = this.state.submissions[id];
    if (!known && this.state.options?.targetClientIds.length) return;
    const status = STATUSES.includes(data.status as SubmissionStatus) ? (data.status as SubmissionStatus) : 'waiting';
    const maxFiles = num(data.maxFiles, known?.maxFiles ?? this.state.options?.maxFiles ?? 1);
    const submittedCount = num(data.submittedCount, known?.submittedCount ?? 0);
    const row: Submission = {
      studentClientId: id,
      studentName: textOr(data.studentName, known?.studentName ?? id) ?? id,
      status,
      submittedCount,
      maxFiles,
      remainingFiles: num(data.remainingFiles, Math.max(0, maxFiles - submittedCount)),
      fileId: textOr(data.fileId, null),
      fileName: textOr(data.fileName, null),
      fileSize: typeof data.fileSize === 'number' ? data.fileSize : null,
      errorMessage: textOr(data.errorMessage, null) ?? textOr(data.error, null),
      updatedAt: num(data.updatedAt, this.deps.now()),
    };
    if (status === 'submitted' || status === 'failed') this.inFlight.delete(id);
    this.set({ submissions: { ...this.state.submissions, [id]: row } });
  }

  /** Whether the open collection awaits files from this student. */
  collectingFrom(clientId: string): boolean {
    const { status, options } = this.state;
    if (status !== 'open' || !options) return false;
    return options.targetClientIds.length === 0 || options.targetClientIds.includes(clientId);
  }

  /** The refusal of a student's file (a text), or null when it is taken (and then counted until its outcome). */
  admit(clientId: string, fileId: string, fileName: string): string | null {
    const options = this.state.options;
    if (!options || !this.collectingFrom(clientId)) return COLLECT_TEXTS.noActive;
    const refusal = typeRefusal(options.allowedTypes, fileName);
    if (refusal) return refusal;
    const row = this.state.submissions[clientId];
    const flying = this.inFlight.get(clientId) ?? new Set<string>();
    const remaining = (row ? row.remainingFiles : options.maxFiles) - flying.size;
    if (!flying.has(fileId) && remaining <= 0) return COLLECT_TEXTS.limitReached;
    flying.add(fileId);
    this.inFlight.set(clientId, flying);
    return null;
  }
}
