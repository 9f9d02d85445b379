// What the file sender's callers and collaborators share: the wire's sizes, the progress and result records, the
// configuration, the ports the sender reaches (socket, source file, transport) and one file's sending session.
import type { FileMessageKind, ReplyFilter } from '../../featureSockets/fileTransferSocket';
import type { Timers } from '../../http/timers';
import type { NativeSender } from '../native';
import type { FileMetadata, PreparedChunk } from '../transport';
import type { CancellationToken } from './cancellation';

export const CHUNK_SIZE = 16_384;
export const MAX_FILE_SIZE = 1_073_741_824;
export const NACK_BATCH_MS = 300;

export type Json = Record<string, unknown>;
export type Mode = 'webrtc_dc' | 'native_webrtc_dc';

export type TransferState =
  'IDLE' | 'PREPARING' | 'WAITING_STUDENTS' | 'TRANSMITTING' | 'COMPLETING' | 'COMPLETED' | 'FAILED' | 'CANCELLED';

export type TransferErrorCode =
  | 'TIMEOUT'
  | 'NETWORK_ERROR'
  | 'CHECKSUM_MISMATCH'
  | 'FILE_CORRUPTED'
  | 'FILE_TOO_LARGE'
  | 'DISK_FULL'
  | 'PERMISSION_DENIED'
  | 'NO_STUDENTS_READY'
  | 'INSUFFICIENT_STUDENTS';

export interface StudentFailure {
  error: string;
  errorCode: string;
}

export type ProgressStage =
  '' | 'waiting_students' | 'preparing' | 'prepared' | 'transmitting' | 'retransmitting' | 'verifying' | 'completed';

export interface ProgressEvent {
  stage: ProgressStage;
  readyStudents?: number;
  readyStudentIds?: string[];
  totalStudents?: number;
  prepProgress?: number;
  transmitProgress?: number;
  retransmitProgress?: number;
  verifyProgress?: number;
  missingChunks?: number;
  completedStudents?: number;
  failedStudents?: number;
  completedStudentIds?: string[];
  failedStudentIds?: string[];
  receiverActivityAt?: Record<string, number>;
  receiverHeartbeatStudentIds?: string[];
}

export interface TransferResult {
  success: boolean;
  fileId: string;
  completedStudents: string[];
  failedStudents: Record<string, StudentFailure>;
  error?: string;
  cancelled?: boolean;
}

export interface SendOptions {
  autoOpenOnStudent?: boolean;
  onFileId?: (fileId: string) => void;
}

export interface TransmitterConfig {
  minReadyPercent: number;
  readyTimeout: number;
  retransmissionDelay: number;
  completionTimeout: number;
  receiverResponseTimeout: number;
}

export const DEFAULT_TRANSMITTER_CONFIG: TransmitterConfig = {
  minReadyPercent: 80,
  readyTimeout: 5_000,
  retransmissionDelay: 0,
  completionTimeout: 600_000,
  receiverResponseTimeout: 60_000,
};

/** The file-transfer socket as the sender uses it. */
export interface SenderSocket {
  sendRequest(kind: FileMessageKind, body: Json, accept?: ReplyFilter): Promise<Json>;
  onFileReady(callback: (data: Json) => void): () => void;
  onFileNack(callback: (data: Json) => void): () => void;
  onFileComplete(callback: (data: Json) => void): () => void;
  onFileError(callback: (data: Json) => void): () => void;
}

/** The local file being sent, through the file-system adapter. */
export interface SourceFile {
  info(path: string): Promise<{ size: number; name: string }>;
  readChunk(path: string, offset: number, length: number): Promise<Uint8Array>;
  /** The shell's CRC-32C of the whole file (eight hexadecimal digits), read `readSize` bytes at a time. */
  nativeChecksum(path: string, readSize: number): Promise<string>;
}

/** The data-channel transport as the sender uses it. */
export interface SendTransport {
  ensureInitialized(options: { roomId: string | number; clientId: string; isTeacher: boolean }): void;
  connectToPeer(partner: string): Promise<void>;
  waitForPeerChannel(partner: string): Promise<boolean>;
  sendMetadata(partner: string, metadata: FileMetadata): Promise<boolean>;
  /** Reads and encrypts one chunk of the file in the shell. */
  prepareFileChunk(chunk: {
    fileId: string;
    chunkIndex: number;
    totalChunks: number;
    filePath: string;
    offset: number;
    length: number;
    sessionKey: string;
  }): Promise<PreparedChunk>;
  sendPreparedChunk(partner: string, chunk: PreparedChunk): Promise<boolean>;
  sendComplete(partner: string, fileId: string): Promise<boolean>;
  sendCancel(partner: string, fileId: string, reason: string): Promise<boolean>;
  close(): void;
}

export interface TransmitterDeps {
  socket(): SenderSocket;
  files: SourceFile;
  transport: SendTransport;
  native: NativeSender;
  keys: { cache(fileId: string, key: string): void; clear(fileId: string): void };
  generateSessionKey(): Promise<string>;
  /** The room state's own client id. */
  roomClientId(): string | null;
  crc32c: { start: number; update(running: number, bytes: Uint8Array): number; finalize(running: number): string };
  timers: Timers;
  newFileId?: () => string;
  config?: Partial<TransmitterConfig>;
  log?: Pick<Console, 'log' | 'warn' | 'error'>;
}

export interface PreparedFile {
  fileId: string;
  fileName: string;
  fileSize: number;
  totalChunks: number;
  chunkSize: number;
  checksum: string;
  timestamp: number;
}

export interface SenderSession {
  fileId: string;
  filePath: string;
  roomId: string | number;
  file: PreparedFile;
  targetStudents: string[];
  targetStudentInfo: Json[];
  readyStudents: Set<string>;
  completedStudents: Set<string>;
  heartbeatStudents: Set<string>;
  failedStudents: Map<string, StudentFailure>;
  receiverActivityAt: Map<string, number>;
  sessionKey: string;
  state: TransferState;
  startTime: number;
  endTime: number | null;
  cleanups: (() => void)[];
  token: CancellationToken;
  transportMode: Mode;
  studentModes: Map<string, Mode>;
  nativeSessions: Map<string, string>;
}

export const TERMINAL: TransferState[] = ['COMPLETED', 'FAILED', 'CANCELLED'];

/** How long a student may stay silent before it is failed with "TIMEOUT". */
export function responseTimeoutMs(config: TransmitterConfig, fileSize: number, heartbeating: boolean): number {
  if (heartbeating) return config.receiverResponseTimeout;
  const bySize = Math.ceil(30_000 + (fileSize / 4_194_304) * 1_000);
  return Math.min(config.completionTimeout, Math.max(config.receiverResponseTimeout, bySize));
}
