// `FileReceiver`: takes the files a class-room peer sends to this machine. A `FILE_PREPARE` from a sender this
// client accepts files from keeps the transfer's key and answers `FILE_READY`; `FILE_METADATA` opens a receive file
// under a unique name in the room's dated folder; decrypted chunks are checked and written in batches of up to
// 512 KiB; with both completion signals missing chunks are asked for again (three rounds at most); the file is then
// closed, its size and CRC-32C checked, listed in the history and answered with `FILE_COMPLETE`, or failed with
// `FILE_ERROR` and removed. A heartbeat tells senders every 10 s that a slow receiver is still there.
//
// One instance for the page (`fileReceiver`). Single page thread; timers injected.
import type { Timers } from '../../http/timers';
import type { FileMessageKind, ReplyFilter } from '../../featureSockets/fileTransferSocket';
import type { TransportSelection } from '../native';
import type { FileMetadata, ReceivedChunk, ReceiveHandlers } from '../transport';
import type { FilePathManager } from './filePathManager';
import { isProgramName, type RoomInfo } from './names';
import type { ReceiveJournal } from './receiveJournal';
import { fromRoomHost } from '../../room/hostOnly';

const TAG = '[FileReceiver]';
export const WRITE_BATCH_BYTES = 524_288;
export const MAX_NACK_ROUNDS = 3;
export const HEARTBEAT_MS = 10_000;
export const ACTIVITY_THROTTLE_MS = 250;
// The sender refuses anything larger; a receiver takes no more than a sender could honestly send.
export const MAX_FILE_SIZE = 1_073_741_824;
const DEFAULT_SENDER_NAME = '선생님';
const DEFAULT_FAILURE = '파일 수신 실패';

type Json = Record<string, unknown>;
type ErrorCode = 'DISK_FULL' | 'CHECKSUM_MISMATCH' | 'NETWORK_ERROR' | 'FILE_TOO_LARGE';

/** The file-transfer socket as the receiver sends through it. */
export interface ReceiverSocket {
  sendRequest(kind: FileMessageKind, body: Json, accept?: ReplyFilter): Promise<Json>;
  post(kind: FileMessageKind, body: Json): boolean;
}

/** The shell's receive streams and checksum. */
export interface ReceiveStreams {
  open(handleId: string, filePath: string): Promise<{ filePath: string; fileName: string }>;
  /** Resolves with the number of bytes written. */
  write(handleId: string, offset: number, bytes: Uint8Array): Promise<number>;
  /** Resolves with the number of bytes the file holds. */
  close(handleId: string): Promise<number>;
  discard(handleId: string, filePath: string): Promise<void>;
  checksum(filePath: string, chunkSize: number): Promise<string>;
}

/** The data-channel transport as the receiver listens on it. */
export interface ReceiveTransport {
  initialize(options: {
    roomId: string | number;
    clientId: string;
    isTeacher: boolean;
    receiveHandlers: ReceiveHandlers;
  }): void;
  close(): void;
}

/** Who may send this client a file. */
export interface SenderPolicy {
  /** The room's host. */
  hostId(): string | null;
  /** True for a student whose hand-in an open file collection of this (teacher) client awaits. */
  collectingFrom(clientId: string): boolean;
  /** The refusal text of a student's file that the collection does not take (type or count), else null. */
  admit?(clientId: string, fileId: string, fileName: string): string | null;
}

export interface ReceiverDeps {
  streams: ReceiveStreams;
  transport: ReceiveTransport;
  keys: { cache(fileId: string, key: string): void; clear(fileId: string): void };
  pathManager: FilePathManager;
  journal: ReceiveJournal;
  timers: Timers;
  log?: Pick<Console, 'log' | 'warn' | 'error'>;
  /** The room state's own client id, when it knows one. */
  roomClientId?(): string | null;
  /** The transport negotiation with senders: this client takes the data channel only. */
  native?: {
    initialize(options: { roomId: string | number; clientId: string }): void;
    onTransportSelected(handler: (selection: TransportSelection) => boolean): () => void;
  };
}

export interface CompleteInfo {
  fileName: string;
  autoOpenOnStudent: boolean;
}

interface Pending {
  fileId: string;
  requestedBy: string;
  sessionKey: string;
  autoOpenOnStudent: boolean;
  early: ReceivedChunk[];
}

interface Batch {
  offset: number;
  parts: Uint8Array[];
  length: number;
}

interface Active {
  fileId: string;
  requestedBy: string;
  fileName: string;
  fileSize: number;
  totalChunks: number;
  chunkSize: number;
  checksum: string;
  autoOpenOnStudent: boolean;
  received: Set<number>;
  receivedCount: number;
  startedAt: number;
  senderName: string;
  lastPercent: number;
  handleId: string;
  open: boolean;
  early: ReceivedChunk[];
  savedPath: string | null;
  savedName: string | null;
  reservedPath: string | null;
  batch: Batch | null;
  writes: Promise<void>;
  writeFailure: unknown;
  committed: boolean;
  rtcComplete: boolean;
  serviceComplete: boolean;
  nackRounds: number;
  finalizing: boolean;
  ended: boolean;
  heartbeatInFlight: boolean;
}

class TransferFailure extends Error {
  constructor(
    message: string,
    readonly code: ErrorCode,
  ) {
    super(message);
  }
}

const causeOf = (error: unknown) => (error instanceof Error ? error.message : String(error ?? ''));
const text = (value: unknown) => (typeof value === 'string' ? value : '');
const num = (value: unknown) => (typeof value === 'number' ? value : Number(value));

export class FileReceiver {
  private clientId: string | null = null;
  private roomId: string | number | null = null;
  private room: RoomInfo | null = null;
  private socket: ReceiverSocket | null = null;
  private policy: SenderPolicy = { hostId: () => null, collectingFrom: () => false };
  private readonly pending = new Map<string, Pending>();
  private readonly active = new Map<string, Active>();
  private readonly lastActivity = new Map<string, number>();
  private readonly activityNotified = new Map<string, number>();
  private heartbeat: unknown = null;
  private stopSelections: (() => void) | null = null;
  private readonly log: Pick<Console, 'log' | 'warn' | 'error'>;

  private progressObserver: ((fileId: string, percent: number) => void) | null = null;
  private activityObserver: ((fileId: string) => void) | null = null;
  private completeObserver: ((fileId: string, filePath: string, info: CompleteInfo) => void) | null = null;
  private errorObserver: ((fileId: string, message: string) => void) | null = null;
  private readonly completeListeners = new Set<(fileId: string, filePath: string, fileName: string) => void>();

  constructor(private readonly deps: ReceiverDeps) {
    this.log = deps.log ?? console;
  }

  // ---- set-up

  async initialize(clientId: string, roomId: string | number, roomInfo: Partial<RoomInfo> = {}): Promise<void> {
    this.stopHeartbeat();
    this.clientId = clientId;
    this.roomId = roomId;
    this.room = { ...roomInfo, roomId, roomCode: roomInfo.roomCode ?? String(roomId) };
    await this.deps.pathManager.initialize();
    await this.deps.journal.sweep();
    const ownId = this.deps.roomClientId?.() ?? clientId;
    this.deps.transport.initialize({
      roomId,
      clientId: ownId,
      isTeacher: ownId.startsWith('teacher-'),
      receiveHandlers: {
        onMetadata: (sender, metadata) => this.onChannelMetadata(sender, metadata),
        onChunk: (sender, chunk) => this.onChunk(sender, chunk),
        onComplete: (sender, done) => this.onChannelComplete(sender, done.fileId),
        onCancel: (sender, cancel) => this.onChannelCancel(sender, cancel.fileId, cancel.reason),
      },
    });
    if (this.deps.native) {
      this.deps.native.initialize({ roomId, clientId: ownId });
      this.stopSelections?.();
      this.stopSelections = this.deps.native.onTransportSelected((selection) => this.acceptsTransport(selection));
    }
    this.startHeartbeat();
  }

  /** A sender's choice of transport for a file it announced: only the data channel, and only from that sender. */
  acceptsTransport(selection: TransportSelection): boolean {
    if (selection.transportMode !== 'webrtc_dc') return false;
    const announced = this.pending.get(selection.fileId) ?? this.active.get(selection.fileId);
    return announced !== undefined && announced.requestedBy === selection.fromId;
  }

  updateRoomInfo(roomId: string | number, roomInfo: Partial<RoomInfo>): void {
    this.roomId = roomId;
    this.room = {
      ...this.room,
      ...roomInfo,
      roomId,
      roomCode: roomInfo.roomCode ?? this.room?.roomCode ?? String(roomId),
    };
  }

  /** The socket the requests go through; the screen hands in the current one. */
  attachSocket(socket: ReceiverSocket | null): void {
    this.socket = socket;
  }

  setSenderPolicy(policy: SenderPolicy): void {
    this.policy = policy;
  }

  getPathManager(): FilePathManager {
    return this.deps.pathManager;
  }

  // ---- observers

  onProgress(callback: ((fileId: string, percent: number) => void) | null): void {
    this.progressObserver = callback;
  }

  onActivity(callback: ((fileId: string) => void) | null): void {
    this.activityObserver = callback;
  }

  onComplete(callback: ((fileId: string, filePath: string, info: CompleteInfo) => void) | null): void {
    this.completeObserver = callback;
  }

  onCompleteListener(listener: (fileId: string, filePath: string, fileName: string) => void): () => void {
    this.completeListeners.add(listener);
    return () => void this.completeListeners.delete(listener);
  }

  onError(callback: ((fileId: string, message: string) => void) | null): void {
    this.errorObserver = callback;
  }

  getTransferState(fileId: string) {
    const active = this.active.get(fileId);
    if (active) return { fileId, fileName: active.fileName, progress: active.lastPercent, state: 'receiving' as const };
    if (this.pending.has(fileId)) return { fileId, fileName: '', progress: 0, state: 'pending' as const };
    return undefined;
  }

  getLastActivityAt(fileId: string): number | undefined {
    return this.lastActivity.get(fileId);
  }

  // ---- who may send

  // The host takes hand-ins from the students it collects from; everyone else takes files from the host alone.
  private acceptsFrom(sender: string, data: Json): boolean {
    if (!sender || sender === this.clientId) return false;
    const host = this.policy.hostId();
    if (host === null || host !== this.clientId)
      return fromRoomHost({ hostId: () => host, log: this.log }, 'File offer', data, 'requestedBy');
    if (this.policy.collectingFrom(sender)) return true;
    this.log.warn(`${TAG} Ignoring a file offered by a client this machine takes no files from`, {
      fileId: text(data.fileId),
      requestedBy: sender,
    });
    return false;
  }

  // ---- socket notifications

  handleFilePrepare(data: Json): void {
    const fileId = text(data.fileId);
    const requestedBy = text(data.requestedBy) || text(data.fromId);
    const targets = Array.isArray(data.targetClientIds) ? data.targetClientIds : [];
    if (!fileId) return;
    if (targets.length > 0 && !targets.includes(this.clientId)) return;
    if (!this.acceptsFrom(requestedBy, data)) return;
    if (this.pending.has(fileId) || this.active.has(fileId)) return;
    // A hand-in is checked here too: the student's own checks are not the teacher's protection.
    const refusal =
      requestedBy !== this.policy.hostId()
        ? (this.policy.admit?.(requestedBy, fileId, text(data.fileName)) ?? null)
        : null;
    if (refusal !== null) {
      this.log.warn(`${TAG} Refusing a hand-in:`, { fileId, requestedBy, refusal });
      void this.request('FILE_ERROR', {
        fileId,
        studentId: this.clientId,
        error: refusal,
        errorCode: 'NOT_ACCEPTED',
      }).catch((error: unknown) => this.log.warn(`${TAG} FILE_ERROR failed:`, error));
      return;
    }
    const sessionKey = text(data.sessionKey);
    // Opening on arrival only for what the host sends, and never a program or a script.
    const autoOpenOnStudent = data.autoOpenOnStudent === true && requestedBy === this.policy.hostId();
    this.pending.set(fileId, { fileId, requestedBy, sessionKey, autoOpenOnStudent, early: [] });
    this.deps.keys.cache(fileId, sessionKey);
    this.touch(fileId);
    void this.request('FILE_READY', { fileId, studentId: this.clientId, bindTime: 0 }).catch((error: unknown) => {
      this.log.error(`${TAG} FILE_READY failed:`, error);
    });
  }

  async handleFileMetadata(data: Json): Promise<void> {
    const fileId = text(data.fileId);
    const pending = this.pending.get(fileId);
    if (!pending) {
      this.log.warn(`${TAG} No pending transfer found`, { fileId });
      return;
    }
    const sender = text(data.fromId);
    if (sender && sender !== pending.requestedBy) return;
    this.pending.delete(fileId);
    const fileSize = num(data.fileSize);
    const chunkSize = num(data.chunkSize);
    const totalChunks = num(data.totalChunks);
    const fileName = text(data.fileName);
    const active: Active = {
      fileId,
      requestedBy: pending.requestedBy,
      fileName,
      fileSize,
      totalChunks,
      chunkSize,
      checksum: text(data.checksum),
      autoOpenOnStudent: pending.autoOpenOnStudent,
      received: new Set(),
      receivedCount: 0,
      startedAt: this.deps.timers.now(),
      senderName: text(data.senderName) || DEFAULT_SENDER_NAME,
      lastPercent: 0,
      handleId: `recv_${fileId}_${this.deps.timers.now()}`,
      open: false,
      early: pending.early,
      savedPath: null,
      savedName: null,
      reservedPath: null,
      batch: null,
      writes: Promise.resolve(),
      writeFailure: null,
      committed: false,
      rtcComplete: false,
      serviceComplete: false,
      nackRounds: 0,
      finalizing: false,
      ended: false,
      heartbeatInFlight: false,
    };
    this.active.set(fileId, active);
    this.progressObserver?.(fileId, 0);
    const shapeError = this.shapeError(active);
    if (shapeError) return this.fail(active, shapeError);
    try {
      await this.openFile(active);
    } catch (error) {
      return this.fail(
        active,
        error instanceof TransferFailure ? error : new TransferFailure(causeOf(error), 'DISK_FULL'),
      );
    }
    const early = active.early.splice(0);
    for (const chunk of early) await this.acceptChunk(active, chunk);
    await this.completeIfReady(active);
  }

  handleTransmissionComplete(data: Json): Promise<void> {
    const active = this.active.get(text(data.fileId));
    if (!active || !this.fromSender(active, data)) return Promise.resolve();
    active.serviceComplete = true;
    this.sendHeartbeat(active);
    return this.completeIfReady(active);
  }

  handleFileCancel(data: Json): Promise<void> {
    const fileId = text(data.fileId);
    const transfer = this.active.get(fileId) ?? this.pending.get(fileId);
    if (!transfer || !this.fromSender(transfer, data)) return Promise.resolve();
    return this.cancel(fileId, text(data.reason));
  }

  private fromSender(transfer: { requestedBy: string }, data: Json): boolean {
    const sender = text(data.fromId);
    return !sender || sender === transfer.requestedBy;
  }

  // ---- data channel

  private onChannelMetadata(sender: string, metadata: FileMetadata): void {
    const transfer = this.active.get(metadata.fileId) ?? this.pending.get(metadata.fileId);
    if (transfer && transfer.requestedBy === sender && metadata.sessionKey) {
      this.deps.keys.cache(metadata.fileId, metadata.sessionKey);
    }
  }

  private async onChunk(sender: string, chunk: ReceivedChunk): Promise<void> {
    const pending = this.pending.get(chunk.fileId);
    if (pending) {
      if (pending.requestedBy === sender) pending.early.push(chunk);
      return;
    }
    const active = this.active.get(chunk.fileId);
    if (!active || active.requestedBy !== sender) return;
    if (!active.open) {
      active.early.push(chunk);
      return;
    }
    await this.acceptChunk(active, chunk);
  }

  private async onChannelComplete(sender: string, fileId: string): Promise<void> {
    const active = this.active.get(fileId);
    if (!active || active.requestedBy !== sender) return;
    active.rtcComplete = true;
    await this.completeIfReady(active);
  }

  private async onChannelCancel(sender: string, fileId: string, reason: string): Promise<void> {
    const transfer = this.active.get(fileId) ?? this.pending.get(fileId);
    if (!transfer || transfer.requestedBy !== sender) return;
    await this.cancel(fileId, reason);
  }

  // ---- receiving

  private shapeError(active: Active): TransferFailure | null {
    const { fileSize, chunkSize, totalChunks } = active;
    if (fileSize > MAX_FILE_SIZE) return new TransferFailure(`File too large: ${fileSize} bytes`, 'FILE_TOO_LARGE');
    const sound =
      Number.isSafeInteger(fileSize) &&
      fileSize >= 0 &&
      Number.isSafeInteger(chunkSize) &&
      chunkSize > 0 &&
      Number.isSafeInteger(totalChunks) &&
      totalChunks === Math.ceil(fileSize / chunkSize);
    return sound ? null : new TransferFailure(`Invalid file metadata for ${active.fileId}`, 'NETWORK_ERROR');
  }

  private async openFile(active: Active): Promise<void> {
    const paths = this.deps.pathManager;
    const wished = await paths.getFileSavePath(this.room ?? { roomId: this.roomId ?? '' }, active.fileName);
    active.reservedPath = wished;
    try {
      const record = await this.deps.streams.open(active.handleId, wished);
      active.savedPath = record.filePath;
      active.savedName = record.fileName;
      await this.deps.journal.add({ handleId: active.handleId, filePath: record.filePath });
    } finally {
      paths.releaseFilePathReservation(wished);
      active.reservedPath = null;
    }
    if (active.ended || this.active.get(active.fileId) !== active) {
      await this.discard(active);
      throw new TransferFailure('Receive transfer ended while its file was opening', 'DISK_FULL');
    }
    active.open = true;
  }

  private async acceptChunk(active: Active, chunk: ReceivedChunk): Promise<void> {
    if (active.ended || active.received.has(chunk.chunkIndex)) return;
    const index = chunk.chunkIndex;
    if (!Number.isInteger(index) || index < 0 || index >= active.totalChunks) {
      return this.fail(active, new TransferFailure(`Invalid chunk index: ${index}`, 'NETWORK_ERROR'));
    }
    const expected = Math.min(active.chunkSize, active.fileSize - index * active.chunkSize);
    if (chunk.data.length !== expected) {
      return this.fail(
        active,
        new TransferFailure(
          `Invalid chunk length at ${index}: expected ${expected}, got ${chunk.data.length}`,
          'NETWORK_ERROR',
        ),
      );
    }
    const offset = index * active.chunkSize;
    const batch = active.batch;
    if (batch && (offset !== batch.offset + batch.length || batch.length + expected > WRITE_BATCH_BYTES)) {
      this.flush(active);
    }
    active.batch ??= { offset, parts: [], length: 0 };
    active.batch.parts.push(chunk.data);
    active.batch.length += expected;
    if (active.batch.length >= WRITE_BATCH_BYTES) this.flush(active);
    active.received.add(index);
    active.receivedCount += 1;
    if (active.writeFailure) return this.failWrite(active);
    const percent = Math.floor((active.receivedCount / active.totalChunks) * 100);
    if (percent > active.lastPercent || active.receivedCount === active.totalChunks) {
      active.lastPercent = percent;
      this.touch(active.fileId);
      this.progressObserver?.(active.fileId, percent);
    } else {
      this.activity(active.fileId);
    }
  }

  // Queues the batch's write behind the earlier ones; a failure is kept for the next step to report.
  private flush(active: Active): void {
    const batch = active.batch;
    active.batch = null;
    if (!batch || batch.length === 0) return;
    const bytes = new Uint8Array(batch.length);
    let at = 0;
    for (const part of batch.parts) {
      bytes.set(part, at);
      at += part.length;
    }
    active.writes = active.writes.then(async () => {
      if (active.writeFailure || active.ended) return;
      try {
        const written = await this.deps.streams.write(active.handleId, batch.offset, bytes);
        if (written !== batch.length) {
          throw new Error(`Incomplete batch write at ${batch.offset}: expected ${batch.length}, wrote ${written}`);
        }
      } catch (error) {
        active.writeFailure = error;
        void this.failWrite(active);
      }
    });
  }

  private failWrite(active: Active): Promise<void> {
    return this.fail(active, new TransferFailure(causeOf(active.writeFailure), 'DISK_FULL'));
  }

  private async completeIfReady(active: Active): Promise<void> {
    if (!active.open || active.ended || active.finalizing || !active.rtcComplete || !active.serviceComplete) return;
    if (active.receivedCount >= active.totalChunks) return this.finalize(active);
    const missing: number[] = [];
    for (let index = 0; index < active.totalChunks; index += 1) if (!active.received.has(index)) missing.push(index);
    active.rtcComplete = false;
    active.serviceComplete = false;
    active.nackRounds += 1;
    if (active.nackRounds > MAX_NACK_ROUNDS) {
      return this.fail(
        active,
        new TransferFailure(`Maximum NACK retry limit reached (${missing.length} chunks missing)`, 'CHECKSUM_MISMATCH'),
      );
    }
    this.log.warn(
      `${TAG} RTC transfer incomplete: ${active.receivedCount}/${active.totalChunks}, requesting ${missing.length} chunks (attempt ${active.nackRounds}/${MAX_NACK_ROUNDS})`,
    );
    try {
      await this.request('FILE_NACK', { fileId: active.fileId, studentId: this.clientId, missingChunks: missing });
    } catch (error) {
      this.log.warn(`${TAG} FILE_NACK failed:`, error);
    }
  }

  private async finalize(active: Active): Promise<void> {
    active.finalizing = true;
    try {
      this.flush(active);
      await active.writes;
      if (active.writeFailure) throw new Error(causeOf(active.writeFailure));
      if (active.ended) return;
      const size = await this.deps.streams.close(active.handleId);
      if (size !== active.fileSize) {
        throw new Error(`Size mismatch: expected ${active.fileSize} bytes, got ${size} bytes`);
      }
      const checksum = await this.deps.streams.checksum(active.savedPath!, active.chunkSize);
      if (checksum.toLowerCase() !== active.checksum.toLowerCase()) {
        throw new Error(`Checksum mismatch: expected ${active.checksum}, got ${checksum}`);
      }
      if (active.ended) return;
      active.committed = true;
    } catch (error) {
      return this.fail(active, new TransferFailure(causeOf(error), 'CHECKSUM_MISMATCH'));
    }
    await this.deps.journal.remove(active.handleId);
    const fileName = active.savedName ?? active.fileName;
    const filePath = active.savedPath!;
    // Never a program on arrival, judged by the name the file was saved under, not the one the sender gave.
    const savedAs = filePath.split(/[\\/]/).pop() || fileName;
    const autoOpenOnStudent = active.autoOpenOnStudent && !isProgramName(savedAs);
    await this.deps.pathManager.addFileToHistory({
      fileId: active.fileId,
      fileName,
      fileSize: active.fileSize,
      filePath,
      roomId: this.roomId ?? '',
      roomCode: String(this.room?.roomCode ?? this.roomId ?? ''),
      receivedAt: new Date(this.deps.timers.now()).toISOString(),
    });
    // The file is on disk and in the history: the screen hears of it now, not after the service's reply.
    const told = this.request('FILE_COMPLETE', {
      fileId: active.fileId,
      studentId: this.clientId,
      success: true,
      finalChecksum: active.checksum,
    }).catch((error: unknown) => this.log.warn(`${TAG} FILE_COMPLETE failed:`, error));
    this.drop(active.fileId);
    // A failing observer must not keep the file from the listeners (a handed-out collection waits for it).
    try {
      this.completeObserver?.(active.fileId, filePath, { fileName, autoOpenOnStudent });
    } catch (error) {
      this.log.error(`${TAG} Completion observer failed:`, error);
    }
    for (const listener of [...this.completeListeners]) {
      try {
        listener(active.fileId, filePath, fileName);
      } catch (error) {
        this.log.error(`${TAG} Completion listener failed:`, error);
      }
    }
    await told;
  }

  private async fail(active: Active, failure: TransferFailure): Promise<void> {
    if (active.ended) return;
    active.ended = true;
    const message = failure.message || DEFAULT_FAILURE;
    this.log.error(`${TAG} Receive failed:`, { fileId: active.fileId, message, code: failure.code });
    this.drop(active.fileId);
    if (active.reservedPath) this.deps.pathManager.releaseFilePathReservation(active.reservedPath);
    if (!active.committed) await this.discard(active);
    try {
      await this.request('FILE_ERROR', {
        fileId: active.fileId,
        studentId: this.clientId,
        error: message,
        errorCode: failure.code,
      });
    } catch (error) {
      this.log.warn(`${TAG} FILE_ERROR failed:`, error);
    }
    this.errorObserver?.(active.fileId, message);
  }

  private async cancel(fileId: string, reason: string): Promise<void> {
    const active = this.active.get(fileId);
    this.pending.delete(fileId);
    this.drop(fileId);
    if (active && !active.ended) {
      active.ended = true;
      if (active.reservedPath) this.deps.pathManager.releaseFilePathReservation(active.reservedPath);
      if (!active.committed) await this.discard(active);
    }
    this.errorObserver?.(fileId, `Transfer cancelled: ${reason || 'unknown'}`);
  }

  private async discard(active: Active): Promise<void> {
    if (!active.savedPath) return;
    try {
      await this.deps.streams.discard(active.handleId, active.savedPath);
    } catch (error) {
      this.log.warn(`${TAG} Could not discard the partial file:`, error);
    }
    await this.deps.journal.remove(active.handleId);
  }

  private drop(fileId: string): void {
    this.active.delete(fileId);
    this.pending.delete(fileId);
    this.deps.keys.clear(fileId);
    this.activityNotified.delete(fileId);
  }

  // ---- requests, heartbeat, activity

  private request(kind: FileMessageKind, body: Json): Promise<Json> {
    const socket = this.socket;
    if (!socket) return Promise.reject(new Error(`Failed to send ${kind}`));
    const own = this.clientId;
    const accept: ReplyFilter = (data) => data.studentId === undefined || data.studentId === own;
    return socket.sendRequest(kind, { roomId: this.roomId, ...body, timestamp: this.deps.timers.now() }, accept);
  }

  private sendHeartbeat(active: Active): void {
    if (active.heartbeatInFlight || !this.socket) return;
    active.heartbeatInFlight = true;
    try {
      this.socket.post('FILE_NACK', {
        roomId: this.roomId,
        fileId: active.fileId,
        studentId: this.clientId,
        missingChunks: [],
        timestamp: this.deps.timers.now(),
      });
    } finally {
      active.heartbeatInFlight = false;
    }
  }

  private startHeartbeat(): void {
    const tick = () => {
      for (const active of this.active.values()) this.sendHeartbeat(active);
      this.heartbeat = this.deps.timers.setTimeout(tick, HEARTBEAT_MS);
    };
    this.heartbeat = this.deps.timers.setTimeout(tick, HEARTBEAT_MS);
  }

  private stopHeartbeat(): void {
    if (this.heartbeat !== null) this.deps.timers.clearTimeout(this.heartbeat);
    this.heartbeat = null;
  }

  private touch(fileId: string): void {
    this.lastActivity.set(fileId, this.deps.timers.now());
  }

  private activity(fileId: string): void {
    const now = this.deps.timers.now();
    this.lastActivity.set(fileId, now);
    const last = this.activityNotified.get(fileId);
    if (last !== undefined && now - last < ACTIVITY_THROTTLE_MS) return;
    this.activityNotified.set(fileId, now);
    this.activityObserver?.(fileId);
  }

  async cleanup(): Promise<void> {
    this.stopHeartbeat();
    this.stopSelections?.();
    this.stopSelections = null;
    const open = [...this.active.values()];
    for (const fileId of [...this.pending.keys(), ...this.active.keys()]) this.drop(fileId);
    for (const active of open) {
      active.ended = true;
      if (active.reservedPath) this.deps.pathManager.releaseFilePathReservation(active.reservedPath);
      if (!active.committed) await this.discard(active);
    }
    this.lastActivity.clear();
    this.deps.transport.close();
  }
}
