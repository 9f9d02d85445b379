// A scripted class room for the transmitter's tests: a service socket whose students answer as told, a data-channel
// transport that records what each student got, a source file in memory and manual time.
import { FakeTimers } from '../fakeTimers';
import { Crc32c, type PreparedChunk } from '../../services/fileTransfer/transport';
import { FileTransmitter } from '../../services/fileTransfer/send/fileTransmitter';
import type { ProgressEvent, TransmitterConfig } from '../../services/fileTransfer/send/transmitterTypes';
import type { NativeSender } from '../../services/fileTransfer/native';
import type { NativeSessionOptions, SenderProgress } from '../../services/fileTransfer/native/nativeFileTransferRtc';

type Json = Record<string, unknown>;
type Listener = (data: Json) => void;

export interface StudentScript {
  /** Answers FILE_READY this many ms after FILE_PREPARE; null never. */
  readyAfter?: number | null;
  /** Answers FILE_COMPLETE on FILE_TRANSMISSION_COMPLETE; false stays silent. */
  completes?: boolean;
  /** The channel refuses every chunk from this index on. */
  closesAtChunk?: number;
  /** Its data channel never opens. */
  neverOpens?: boolean;
}

// The shell's native sender absent: every student goes on the data channel.
const unavailable = () => Promise.reject(new Error('Native file-transfer sender not available'));
const noNativeSender: NativeSender = {
  isSupportedSenderPlatform: () => false,
  probeReceiverCapability: () => Promise.resolve(false),
  selectReceiverTransport: () => Promise.resolve(false),
  createSenderSession: unavailable,
  startSenderTransferToPeers: unavailable,
  retransmitChunks: unavailable,
  removeSenderSession: () => Promise.resolve(),
  onSenderProgress: () => () => undefined,
};

/**
 * A native sender for the students named: they take native frames. Its start reports 10 % at once and 100 % after
 * `sendsForMs`, and gives each of its students every chunk.
 */
export class FakeNativeSender implements NativeSender {
  readonly calls: string[] = [];
  private readonly observers = new Set<(progress: SenderProgress) => void>();
  private readonly sessions = new Map<string, NativeSessionOptions>();

  constructor(
    private readonly room: FakeClassroom,
    private readonly capable: string[],
    private readonly sendsForMs = 1_000,
  ) {}

  isSupportedSenderPlatform = () => true;
  probeReceiverCapability = async ({ studentId }: { studentId: string }) => this.capable.includes(studentId);
  selectReceiverTransport = async ({ studentId, transportMode }: { studentId: string; transportMode: string }) => {
    this.calls.push(`select:${studentId}:${transportMode}`);
    return transportMode === 'webrtc_dc' || this.capable.includes(studentId);
  };
  createSenderSession = async (options: NativeSessionOptions) => {
    const id = `native-${options.studentId}`;
    this.sessions.set(id, options);
    this.calls.push(`create:${options.studentId}`);
    return id;
  };
  startSenderTransferToPeers = async (ids: string[]) => {
    this.calls.push(`start:${ids.join(',')}`);
    const first = this.sessions.get(ids[0]!)!;
    const progress = (percent: number) => {
      for (const observer of [...this.observers]) {
        observer({ sessionId: ids[0]!, fileId: first.fileId, sentChunks: 0, totalChunks: 0, progress: percent });
      }
    };
    progress(10);
    await new Promise((resolve) => this.room.timers.setTimeout(() => resolve(undefined), this.sendsForMs));
    for (const id of ids) {
      const options = this.sessions.get(id)!;
      this.room.received.set(options.studentId, [...Array(options.totalChunks).keys()]);
    }
    progress(100);
  };
  retransmitChunks = async (id: string, indexes: number[]) => void this.calls.push(`retransmit:${id}:${indexes}`);
  removeSenderSession = async (id: string) => void this.calls.push(`remove:${id}`);
  onSenderProgress = (observer: (progress: SenderProgress) => void) => {
    this.observers.add(observer);
    return () => void this.observers.delete(observer);
  };
}

export class FakeClassroom {
  readonly timers = new FakeTimers();
  readonly sent: { kind: string; body: Json }[] = [];
  readonly received = new Map<string, number[]>();
  readonly completesSent = new Map<string, number>();
  readonly events: ProgressEvent[] = [];
  readonly listeners = new Map<string, Set<Listener>>();
  source: Uint8Array;
  sourceSize: number;
  checksums: (() => Promise<string>)[] = [];
  nativeChecksumFails = false;
  native: NativeSender = noNativeSender;
  replyStudents: string[] | null = null;

  constructor(
    readonly students: Record<string, StudentScript>,
    size = 40_000,
  ) {
    this.source = Uint8Array.from({ length: size }, (_, i) => (i * 31 + 7) & 0xff);
    this.sourceSize = size;
  }

  emit(kind: string, data: Json): void {
    for (const listener of [...(this.listeners.get(kind) ?? [])]) listener(data);
  }

  private on(kind: string, callback: Listener): () => void {
    if (!this.listeners.has(kind)) this.listeners.set(kind, new Set());
    this.listeners.get(kind)!.add(callback);
    return () => this.listeners.get(kind)!.delete(callback);
  }

  kinds(): string[] {
    return this.sent.map((m) => m.kind);
  }

  readonly socket = {
    sendRequest: async (kind: string, body: Json): Promise<Json> => {
      this.sent.push({ kind, body });
      const fileId = String(body.fileId);
      if (kind === 'FILE_PREPARE') {
        const ids = this.replyStudents ?? Object.keys(this.students);
        for (const [id, script] of Object.entries(this.students)) {
          const after = script.readyAfter === undefined ? 0 : script.readyAfter;
          if (after !== null) {
            this.timers.setTimeout(() => this.emit('FILE_READY', { fileId, studentId: id }), after);
          }
        }
        return { students: ids.map((clientId) => ({ clientId })) };
      }
      if (kind === 'FILE_TRANSMISSION_COMPLETE') {
        for (const [id, script] of Object.entries(this.students)) {
          if (script.completes === false || !this.received.has(id)) continue;
          if (this.completesSent.has(id)) continue;
          this.completesSent.set(id, 1);
          queueMicrotask(() => this.emit('FILE_COMPLETE', { fileId, studentId: id, success: true }));
        }
      }
      return {};
    },
    onFileReady: (cb: Listener) => this.on('FILE_READY', cb),
    onFileNack: (cb: Listener) => this.on('FILE_NACK', cb),
    onFileComplete: (cb: Listener) => this.on('FILE_COMPLETE', cb),
    onFileError: (cb: Listener) => this.on('FILE_ERROR', cb),
  };

  readonly transport = {
    ensureInitialized: () => undefined,
    connectToPeer: async () => undefined,
    waitForPeerChannel: async (student: string) => {
      if (this.students[student]?.neverOpens) return false;
      if (!this.received.has(student)) this.received.set(student, []);
      return true;
    },
    sendMetadata: async () => true,
    prepareFileChunk: async ({ fileId, chunkIndex, totalChunks }: Omit<PreparedChunk, 'iv' | 'encrypted'>) =>
      ({ fileId, chunkIndex, totalChunks, iv: 'iv', encrypted: 'x' }) as PreparedChunk,
    sendPreparedChunk: async (student: string, chunk: PreparedChunk) => {
      const closesAt = this.students[student]?.closesAtChunk;
      if (closesAt !== undefined && chunk.chunkIndex >= closesAt) return false;
      this.received.get(student)!.push(chunk.chunkIndex);
      return true;
    },
    sendComplete: async () => true,
    sendCancel: async () => true,
    close: () => undefined,
  };

  transmitter(config: Partial<TransmitterConfig> = {}): FileTransmitter {
    let serial = 0;
    return new FileTransmitter({
      socket: () => this.socket,
      files: {
        info: async () => ({ size: this.sourceSize, name: 'notes.pdf' }),
        readChunk: async (_path, offset, length) => this.source.slice(offset, offset + length),
        nativeChecksum: async () => {
          if (this.nativeChecksumFails) throw new Error('no native checksum');
          const next = this.checksums.shift();
          return next ? next() : Crc32c.calculate(this.source);
        },
      },
      transport: this.transport,
      native: this.native,
      keys: { cache: () => undefined, clear: () => undefined },
      generateSessionKey: async () => 'ab'.repeat(32),
      roomClientId: () => 'teacher-1',
      crc32c: Crc32c,
      timers: this.timers,
      newFileId: () => `file-${++serial}`,
      config,
      log: { log: () => undefined, warn: () => undefined, error: () => undefined },
    });
  }

  /** Lets promise chains run, then moves the clock in 10 ms steps. */
  async drive(ms: number): Promise<void> {
    for (let spent = 0; spent <= ms; spent += 10) {
      for (let i = 0; i < 30; i += 1) await Promise.resolve();
      if (spent < ms) this.timers.advance(Math.min(10, ms - spent));
    }
  }

  progress = (event: ProgressEvent) => void this.events.push(event);
}
