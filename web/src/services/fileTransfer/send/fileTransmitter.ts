// `FileTransmitter`: sends one file from this machine to the ready students of a class room. The service learns of
// the file with `FILE_PREPARE` (carrying the session key) while the students' `FILE_READY` answers are counted and
// the file's CRC-32C is taken; then `FILE_METADATA`, the encrypted 16 KiB chunks in order on each student's data
// channel (sixteen read and encrypted ahead), the completion messages, resends of the chunks students report missing,
// and a wait for every ready student's `FILE_COMPLETE` or `FILE_ERROR` with a time-out per student. The source is
// checked once more at the end: a file that changed meanwhile fails the transfer.
//
// A student whose channel closes mid-file fails alone; the send goes on while any ready student remains.
//
// One instance for the page (`fileTransmitter`). Single page thread; timers and clock injected.
import type { FileMetadata, PreparedChunk } from '../transport';
import { CancellationToken, TransferCancelledError } from './cancellation';
import { chooseTransports } from '../native';
import { EMPTY_CHECKSUM, fileChecksum } from './fileChecksum';
import {
  CHUNK_SIZE,
  DEFAULT_TRANSMITTER_CONFIG,
  MAX_FILE_SIZE,
  NACK_BATCH_MS,
  responseTimeoutMs,
  TERMINAL,
  type Json,
  type Mode,
  type ProgressEvent,
  type SendOptions,
  type SenderSession,
  type TransferErrorCode,
  type TransferResult,
  type TransmitterConfig,
  type TransmitterDeps,
} from './transmitterTypes';

const TAG = '[FileTransmitter]';
const LARGE_FILE_SIZE = 209_715_200;
// Sixteen rather than four: the shell's read-and-encrypt round trips overlap enough to keep the channel busy.
const PIPELINE_DEPTH = 16;
const RECHECK_READ_SIZE = 524_288;
const START_DELAY_MS = 100;
const CHECK_INTERVAL_MS = 1_000;
const MIB = 1_048_576;

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const causeOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const oneDecimal = (value: number) => Math.round(value * 10) / 10;

function randomUuid(): string {
  const bytes = new Uint8Array(16);
  globalThis.crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export class FileTransmitter {
  private readonly sessions = new Map<string, SenderSession>();
  private readonly running = new Map<string, CancellationToken>();
  private readonly config: TransmitterConfig;
  private readonly log: Pick<Console, 'log' | 'warn' | 'error'>;

  constructor(private readonly deps: TransmitterDeps) {
    this.config = { ...DEFAULT_TRANSMITTER_CONFIG, ...deps.config };
    this.log = deps.log ?? console;
  }

  getActiveSession(fileId: string): SenderSession | undefined {
    return this.sessions.get(fileId);
  }

  getAllSessions(): SenderSession[] {
    return [...this.sessions.values()];
  }

  // ---- timing helpers

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.deps.timers.setTimeout(resolve, ms));
  }

  private now(): number {
    return this.deps.timers.now();
  }

  // ---- sending

  async sendFile(
    filePath: string,
    targetStudentIds: string[],
    roomId: string | number,
    options: SendOptions = {},
    onProgress: (event: ProgressEvent) => void = () => undefined,
  ): Promise<TransferResult> {
    const fileId = (this.deps.newFileId ?? randomUuid)();
    const token = new CancellationToken();
    this.running.set(fileId, token);
    const report = (event: ProgressEvent) => {
      try {
        onProgress(event);
      } catch (error) {
        this.log.warn(TAG, 'Progress callback failed:', error);
      }
    };
    let session: SenderSession | null = null;
    try {
      options.onFileId?.(fileId);
      session = await this.run(fileId, filePath, targetStudentIds, roomId, options, token, report, (s) => {
        session = s;
      });
      session.state = 'COMPLETED';
      session.endTime = this.now();
      const completed = [...session.completedStudents];
      return {
        success: completed.length > 0,
        fileId,
        completedStudents: completed,
        failedStudents: Object.fromEntries(session.failedStudents),
      };
    } catch (error) {
      const cancelled = error instanceof TransferCancelledError || token.cancelled;
      if (session) {
        session.state = cancelled ? 'CANCELLED' : 'FAILED';
        session.endTime = this.now();
      }
      if (!cancelled) this.log.error(TAG, 'File transfer failed:', causeOf(error));
      return {
        success: false,
        fileId,
        completedStudents: session ? [...session.completedStudents] : [],
        failedStudents: session ? Object.fromEntries(session.failedStudents) : {},
        error: causeOf(error),
        ...(cancelled ? { cancelled: true } : {}),
      };
    } finally {
      this.running.delete(fileId);
      if (session) this.cleanup(session);
    }
  }

  private async run(
    fileId: string,
    filePath: string,
    targetStudentIds: string[],
    roomId: string | number,
    options: SendOptions,
    token: CancellationToken,
    report: (event: ProgressEvent) => void,
    created: (session: SenderSession) => void,
  ): Promise<SenderSession> {
    const { files } = this.deps;
    const info = await token.race(files.info(filePath));
    if (info.size > MAX_FILE_SIZE) {
      throw new Error(`File too large: ${(info.size / MIB).toFixed(2)}MB (max: 1GB)`);
    }
    if (info.size > LARGE_FILE_SIZE) this.log.warn(`${TAG} Large file: ${(info.size / MIB).toFixed(2)}MB`);
    const sessionKey = await token.race(this.deps.generateSessionKey());
    const totalChunks = Math.ceil(info.size / CHUNK_SIZE);
    const session: SenderSession = {
      fileId,
      filePath,
      roomId,
      file: {
        fileId,
        fileName: info.name,
        fileSize: info.size,
        totalChunks,
        chunkSize: CHUNK_SIZE,
        checksum: '',
        timestamp: this.now(),
      },
      targetStudents: [...targetStudentIds],
      targetStudentInfo: [],
      readyStudents: new Set(),
      completedStudents: new Set(),
      heartbeatStudents: new Set(),
      failedStudents: new Map(),
      receiverActivityAt: new Map(),
      sessionKey,
      state: 'WAITING_STUDENTS',
      startTime: this.now(),
      endTime: null,
      cleanups: [],
      token,
      transportMode: 'webrtc_dc',
      studentModes: new Map(),
      nativeSessions: new Map(),
    };
    this.sessions.set(fileId, session);
    created(session);
    report({
      stage: 'waiting_students',
      readyStudents: 0,
      readyStudentIds: [],
      totalStudents: targetStudentIds.length,
    });

    // Readiness is counted from before FILE_PREPARE goes out, so no answer is missed.
    const readiness = this.waitForReady(session, targetStudentIds.length > 0, report);
    try {
      const socket = this.deps.socket();
      const reply = await token.race(
        socket.sendRequest('FILE_PREPARE', {
          roomId,
          fileId,
          fileName: info.name,
          fileSize: info.size,
          targetStudents: targetStudentIds,
          autoOpenOnStudent: options.autoOpenOnStudent === true,
          sessionKey,
          timestamp: this.now(),
        }),
      );
      const students = Array.isArray(reply.students) ? (reply.students as Json[]) : [];
      session.targetStudentInfo = students;
      if (targetStudentIds.length === 0) {
        session.targetStudents = students.map((s) => text(s.clientId)).filter(Boolean);
      }
      for (const id of session.targetStudents) session.studentModes.set(id, 'webrtc_dc');
      readiness.targetsKnown();
      const clientId = this.deps.roomClientId();
      if (!clientId) throw new Error('Current client id not available for file-transfer RTC');
      this.deps.transport.ensureInitialized({ roomId, clientId, isTeacher: clientId.startsWith('teacher-') });

      await token.race(Promise.all([readiness.done, this.prepare(session, report)]));
    } finally {
      readiness.stop();
    }
    token.throwIfCancelled();

    await token.race(this.chooseTransports(session));
    session.state = 'TRANSMITTING';
    this.listenForResults(session, report);
    await this.announce(session);
    await token.race(this.sleep(START_DELAY_MS));
    report({ stage: 'transmitting', transmitProgress: 0 });

    const transmitStarted = this.now();
    await this.transmit(session, report);

    this.listenForNacks(session, report);
    const completion = this.waitForCompletion(session, report);
    await token.race(
      this.deps.socket().sendRequest('FILE_TRANSMISSION_COMPLETE', {
        roomId,
        fileId,
        totalChunks,
        transmissionTime: Math.round(this.now() - transmitStarted),
        targetStudents: session.targetStudents,
        timestamp: this.now(),
      }),
    );
    session.state = 'COMPLETING';
    report({ stage: 'verifying', verifyProgress: 0 });
    await token.race(completion);

    if (session.readyStudents.size > 0 && session.completedStudents.size === 0) {
      throw new Error(
        session.failedStudents.size > 0
          ? `No students completed file transfer (${info.name})`
          : `No students completed file transfer before timeout (${info.name})`,
      );
    }
    const now = await token.race(fileChecksum(this.deps, this.log, session, RECHECK_READ_SIZE));
    if (now !== session.file.checksum) {
      throw new Error(`File was modified during transmission! Original: ${session.file.checksum}, Now: ${now}`);
    }
    return session;
  }

  // ---- readiness

  private waitForReady(
    session: SenderSession,
    targetsGiven: boolean,
    report: (event: ProgressEvent) => void,
  ): { done: Promise<void>; targetsKnown(): void; stop(): void } {
    let known = targetsGiven;
    let expired = false;
    let settle: { resolve(): void; reject(error: Error): void } | null = null;
    const done = new Promise<void>((resolve, reject) => (settle = { resolve, reject }));
    done.catch(() => undefined);
    const targets = () => new Set(session.targetStudents);
    const readyAmongTargets = () => [...session.readyStudents].filter((id) => targets().has(id));
    const finish = (error?: Error) => {
      if (!settle) return;
      const s = settle;
      settle = null;
      if (error) s.reject(error);
      else s.resolve();
    };
    // Without targets of its own the wait counts against the students the service names in its reply.
    const evaluate = () => {
      if (!known) return;
      const total = session.targetStudents.length;
      const ready = readyAmongTargets().length;
      if (total > 0 && ready >= total) return finish();
      if (!expired) return;
      const share = total === 0 ? 0 : (ready / total) * 100;
      if (total > 0 && share >= this.config.minReadyPercent) return finish();
      finish(
        new Error(`Insufficient ready students: ${Math.round(share)}% (required: ${this.config.minReadyPercent}%)`),
      );
    };
    const unsubscribe = this.deps.socket().onFileReady((data) => {
      if (text(data.fileId) !== session.fileId) return;
      const student = text(data.studentId);
      if (!student || session.readyStudents.has(student)) return;
      // Before the reply names the targets of an empty list every answer is kept; outsiders are dropped then.
      if (known && !targets().has(student)) return;
      session.readyStudents.add(student);
      session.receiverActivityAt.set(student, this.now());
      report({
        stage: '',
        readyStudents: session.readyStudents.size,
        readyStudentIds: [...session.readyStudents],
        totalStudents: session.targetStudents.length,
      });
      evaluate();
    });
    const timer = this.deps.timers.setTimeout(() => {
      expired = true;
      evaluate();
    }, this.config.readyTimeout);
    return {
      done,
      targetsKnown: () => {
        known = true;
        // Students outside the target list never count.
        for (const id of [...session.readyStudents]) if (!targets().has(id)) session.readyStudents.delete(id);
        evaluate();
      },
      stop: () => {
        unsubscribe();
        this.deps.timers.clearTimeout(timer);
      },
    };
  }

  // ---- preparation

  private async prepare(session: SenderSession, report: (event: ProgressEvent) => void): Promise<void> {
    report({ stage: 'preparing', prepProgress: 0 });
    session.file.checksum =
      session.file.fileSize === 0
        ? EMPTY_CHECKSUM
        : await fileChecksum(this.deps, this.log, session, CHUNK_SIZE, report);
    report({ stage: 'prepared', prepProgress: 100 });
  }

  // ---- transports

  private async chooseTransports(session: SenderSession): Promise<void> {
    const choice = await chooseTransports(
      this.deps.native,
      { roomId: session.roomId, teacherId: this.deps.roomClientId() ?? '', fileId: session.fileId },
      session.targetStudents,
      this.log,
    );
    for (const [student, mode] of choice.modes) session.studentModes.set(student, mode);
    session.transportMode = choice.mode;
  }

  // Ready students not yet failed, by transport.
  private live(session: SenderSession, mode: Mode): string[] {
    return [...session.readyStudents].filter(
      (s) => (session.studentModes.get(s) ?? 'webrtc_dc') === mode && !session.failedStudents.has(s),
    );
  }

  private failStudent(
    session: SenderSession,
    student: string,
    error: string,
    errorCode: TransferErrorCode | string,
  ): void {
    if (session.completedStudents.has(student) || session.failedStudents.has(student)) return;
    session.failedStudents.set(student, { error, errorCode });
  }

  // A student whose channel refused a message fails alone; the send fails once nobody ready is left.
  private channelClosed(session: SenderSession, student: string, failure: string): void {
    this.log.warn(TAG, `File transfer DataChannel closed for ${student}`);
    this.failStudent(session, student, `File transfer DataChannel closed for ${student}`, 'NETWORK_ERROR');
    if (this.live(session, 'webrtc_dc').length === 0 && this.live(session, 'native_webrtc_dc').length === 0) {
      throw new Error(failure);
    }
  }

  private async announce(session: SenderSession): Promise<void> {
    const { transport, keys } = this.deps;
    const { file, token } = session;
    await token.race(
      this.deps.socket().sendRequest('FILE_METADATA', {
        roomId: session.roomId,
        fileId: file.fileId,
        fileName: file.fileName,
        fileSize: file.fileSize,
        totalChunks: file.totalChunks,
        chunkSize: file.chunkSize,
        checksum: file.checksum,
        targetStudents: session.targetStudents,
        timestamp: this.now(),
      }),
    );
    const students = this.live(session, 'webrtc_dc');
    if (students.length === 0) return;
    keys.cache(file.fileId, session.sessionKey);
    const metadata: FileMetadata = { ...file, sessionKey: session.sessionKey };
    const outcomes = await token.race(
      Promise.all(
        students.map(async (student): Promise<'sent' | 'refused' | 'not-open'> => {
          transport.connectToPeer(student).catch((error) => this.log.warn(TAG, 'Peer connect failed:', error));
          if (!(await transport.waitForPeerChannel(student))) return 'not-open';
          return (await transport.sendMetadata(student, metadata)) ? 'sent' : 'refused';
        }),
      ),
    );
    // A student whose channel never opened fails alone, as one whose channel closes later does; the send fails
    // only when nobody ready is left.
    let notOpen: string | null = null;
    students.forEach((student, i) => {
      if (outcomes[i] !== 'not-open') return;
      const error = `File transfer DataChannel not open for ${student}`;
      this.log.warn(TAG, error);
      this.failStudent(session, student, error, 'NETWORK_ERROR');
      notOpen = error;
    });
    students.forEach((student, i) => {
      if (outcomes[i] === 'refused')
        this.channelClosed(session, student, 'Failed to send WebRTC metadata to all targets');
    });
    if (
      notOpen &&
      this.live(session, 'webrtc_dc').length === 0 &&
      this.live(session, 'native_webrtc_dc').length === 0
    ) {
      throw new Error(notOpen);
    }
  }

  private prepareChunk(session: SenderSession, index: number): Promise<PreparedChunk> {
    const { file, filePath, sessionKey } = session;
    const offset = index * CHUNK_SIZE;
    return this.deps.transport.prepareFileChunk({
      fileId: file.fileId,
      chunkIndex: index,
      totalChunks: file.totalChunks,
      filePath,
      offset,
      length: Math.min(CHUNK_SIZE, file.fileSize - offset),
      sessionKey,
    });
  }

  // Sends to each student; those whose channel refused it fail alone.
  private async sendToEach(
    session: SenderSession,
    students: string[],
    send: (student: string) => Promise<boolean>,
    failure: string,
  ): Promise<void> {
    const results = await Promise.all(students.map((s) => send(s).catch(() => false)));
    students.forEach((student, i) => {
      if (!results[i]) this.channelClosed(session, student, failure);
    });
  }

  private async transmit(session: SenderSession, report: (event: ProgressEvent) => void): Promise<void> {
    const { token, file } = session;
    const progress = { webrtc: 100, native: 100 };
    const publish = () =>
      report({ stage: 'transmitting', transmitProgress: Math.min(progress.webrtc, progress.native) });
    const jobs: Promise<void>[] = [];
    if (this.live(session, 'webrtc_dc').length > 0) {
      progress.webrtc = 0;
      jobs.push(
        this.transmitWebRtc(session, (p) => {
          progress.webrtc = p;
          publish();
        }),
      );
    }
    const nativeStudents = this.live(session, 'native_webrtc_dc');
    if (nativeStudents.length > 0) {
      progress.native = 0;
      jobs.push(
        this.transmitNative(session, nativeStudents, (p) => {
          progress.native = p;
          publish();
        }),
      );
    }
    try {
      await token.race(Promise.all(jobs));
    } catch (error) {
      if (!token.cancelled) {
        await this.deps
          .socket()
          .sendRequest('FILE_CANCEL', {
            roomId: session.roomId,
            fileId: file.fileId,
            reason: 'File transfer transport failed',
            targetStudents: session.targetStudents,
            timestamp: this.now(),
          })
          .catch((cancelError) => this.log.warn(TAG, 'FILE_CANCEL after transport failure failed:', cancelError));
      }
      throw error;
    }
  }

  private async transmitWebRtc(session: SenderSession, onProgress: (percent: number) => void): Promise<void> {
    const { transport } = this.deps;
    const { token, file } = session;
    const total = file.totalChunks;
    const every = Math.max(1, Math.ceil(total / 100));
    const ahead: Promise<PreparedChunk>[] = [];
    const fill = (next: number) => {
      while (ahead.length < PIPELINE_DEPTH && next + ahead.length < total) {
        const chunk = this.prepareChunk(session, next + ahead.length);
        chunk.catch(() => undefined);
        ahead.push(chunk);
      }
    };
    for (let index = 0; index < total; index += 1) {
      token.throwIfCancelled();
      fill(index);
      const chunk = await ahead.shift()!;
      fill(index + 1);
      const students = this.live(session, 'webrtc_dc');
      await this.sendToEach(
        session,
        students,
        (s) => transport.sendPreparedChunk(s, chunk),
        `Failed to send WebRTC chunk ${index} to all targets`,
      );
      if ((index + 1) % every === 0 || index === total - 1) onProgress(oneDecimal(((index + 1) / total) * 100));
    }
    if (total === 0) onProgress(100);
    await this.sendToEach(
      session,
      this.live(session, 'webrtc_dc'),
      (s) => transport.sendComplete(s, file.fileId),
      'Failed to send WebRTC completion to all targets',
    );
  }

  private async transmitNative(
    session: SenderSession,
    students: string[],
    onProgress: (percent: number) => void,
  ): Promise<void> {
    const { native } = this.deps;
    const { file } = session;
    const teacherId = this.deps.roomClientId() ?? '';
    const stop = native.onSenderProgress((event) => {
      if (event.fileId === file.fileId) onProgress(oneDecimal(event.progress));
    });
    session.cleanups.push(stop);
    for (const student of students) {
      const id = await native.createSenderSession({
        roomId: session.roomId,
        teacherId,
        studentId: student,
        fileId: file.fileId,
        filePath: session.filePath,
        fileName: file.fileName,
        fileSize: file.fileSize,
        totalChunks: file.totalChunks,
        chunkSize: file.chunkSize,
        checksum: file.checksum,
        sessionKey: session.sessionKey,
      });
      session.nativeSessions.set(student, id);
    }
    await native.startSenderTransferToPeers([...session.nativeSessions.values()]);
    onProgress(100);
  }

  // ---- results

  private report(session: SenderSession, report: (event: ProgressEvent) => void): void {
    report({
      stage: 'verifying',
      completedStudents: session.completedStudents.size,
      failedStudents: session.failedStudents.size,
      completedStudentIds: [...session.completedStudents],
      failedStudentIds: [...session.failedStudents.keys()],
      receiverActivityAt: Object.fromEntries(session.receiverActivityAt),
      receiverHeartbeatStudentIds: [...session.heartbeatStudents],
    });
  }

  private resultWaiters = new Map<string, () => void>();

  // Completions and errors are recorded from the metadata on; an early FILE_ERROR (a receiver that cannot open its
  // file) is not lost.
  private listenForResults(session: SenderSession, report: (event: ProgressEvent) => void): void {
    const socket = this.deps.socket();
    const changed = () => {
      this.report(session, report);
      this.resultWaiters.get(session.fileId)?.();
    };
    session.cleanups.push(
      socket.onFileComplete((data) => {
        if (text(data.fileId) !== session.fileId) return;
        const student = text(data.studentId);
        if (!student || session.failedStudents.has(student)) return;
        session.completedStudents.add(student);
        session.receiverActivityAt.set(student, this.now());
        changed();
      }),
      socket.onFileError((data) => {
        if (text(data.fileId) !== session.fileId) return;
        const student = text(data.studentId);
        if (!student || session.completedStudents.has(student)) return;
        this.failStudent(session, student, text(data.error) || 'File transfer failed', text(data.errorCode));
        changed();
      }),
    );
  }

  private waitForCompletion(session: SenderSession, report: (event: ProgressEvent) => void): Promise<void> {
    const { timers } = this.deps;
    const began = this.now();
    return new Promise<void>((resolve, reject) => {
      let overall: unknown = null;
      let tick: unknown = null;
      let ended = false;
      const end = (error?: unknown) => {
        if (ended) return;
        ended = true;
        timers.clearTimeout(overall);
        timers.clearTimeout(tick);
        this.resultWaiters.delete(session.fileId);
        this.fatal.delete(session.fileId);
        if (error) reject(error);
        else resolve();
      };
      const settled = () =>
        [...session.readyStudents].every((s) => session.completedStudents.has(s) || session.failedStudents.has(s));
      const expire = () => {
        const now = this.now();
        let any = false;
        for (const student of session.readyStudents) {
          if (session.completedStudents.has(student) || session.failedStudents.has(student)) continue;
          const since = now - (session.receiverActivityAt.get(student) ?? began);
          const limit = responseTimeoutMs(this.config, session.file.fileSize, session.heartbeatStudents.has(student));
          if (since >= limit) {
            this.failStudent(session, student, 'No completion response received after file transmission', 'TIMEOUT');
            any = true;
          }
        }
        if (any) this.report(session, report);
        if (settled()) end();
      };
      const restartOverall = () => {
        timers.clearTimeout(overall);
        overall = timers.setTimeout(expire, this.config.completionTimeout);
      };
      const every = () => {
        tick = timers.setTimeout(() => {
          expire();
          if (!ended) every();
        }, CHECK_INTERVAL_MS);
      };
      // Students first marked ready after the activity stamp of FILE_READY keep that stamp; the others start now.
      for (const student of session.readyStudents) {
        const at = session.receiverActivityAt.get(student);
        if (at === undefined || at < began) session.receiverActivityAt.set(student, began);
      }
      this.resultWaiters.set(session.fileId, () => {
        if (session.completedStudents.size === session.readyStudents.size) session.state = 'COMPLETED';
        restartOverall();
        if (settled()) end();
      });
      this.fatal.set(session.fileId, end);
      restartOverall();
      every();
      if (settled()) end();
    });
  }

  private readonly fatal = new Map<string, (error: unknown) => void>();

  // ---- missing chunks

  private listenForNacks(session: SenderSession, report: (event: ProgressEvent) => void): void {
    const missing = new Map<number, Set<string>>();
    let scheduled: unknown = null;
    let busy = false;
    const schedule = () => {
      if (scheduled !== null || busy || missing.size === 0) return;
      scheduled = this.deps.timers.setTimeout(() => {
        scheduled = null;
        const batch = new Map(missing);
        missing.clear();
        busy = true;
        this.resend(session, batch, report)
          .catch((error) => {
            this.log.error(TAG, 'Retransmission failed:', causeOf(error));
            this.fatal.get(session.fileId)?.(error);
          })
          .finally(() => {
            busy = false;
            schedule();
          });
      }, NACK_BATCH_MS);
    };
    session.cleanups.push(() => {
      if (scheduled !== null) this.deps.timers.clearTimeout(scheduled);
    });
    session.cleanups.push(
      this.deps.socket().onFileNack((data) => {
        if (text(data.fileId) !== session.fileId) return;
        const student = text(data.studentId);
        if (!student) return;
        session.receiverActivityAt.set(student, this.now());
        const list = Array.isArray(data.missingChunks) ? (data.missingChunks as unknown[]) : [];
        if (list.length === 0) {
          session.heartbeatStudents.add(student);
          this.report(session, report);
          return;
        }
        for (const entry of list) {
          const index = Number(entry);
          if (!missing.has(index)) missing.set(index, new Set());
          missing.get(index)!.add(student);
        }
        schedule();
      }),
    );
  }

  private async resend(
    session: SenderSession,
    batch: Map<number, Set<string>>,
    report: (event: ProgressEvent) => void,
  ): Promise<void> {
    if (this.sessions.get(session.fileId) !== session || TERMINAL.includes(session.state)) return;
    const started = this.now();
    const { transport, native } = this.deps;
    const { file } = session;
    report({ stage: 'verifying', verifyProgress: 0, missingChunks: batch.size });
    const order = [...batch.entries()].sort((a, b) => b[1].size - a[1].size);
    for (const [index] of order) {
      if (!Number.isInteger(index) || index < 0 || index >= file.totalChunks) {
        throw new Error(`Invalid WebRTC NACK chunk index: ${index}`);
      }
    }
    await this.sleep(this.config.retransmissionDelay);
    const askersOnChannel = new Set<string>();
    const nativeAsks = new Map<string, number[]>();
    let done = 0;
    for (const [index, askers] of order) {
      const onChannel = [...askers].filter(
        (s) => (session.studentModes.get(s) ?? 'webrtc_dc') === 'webrtc_dc' && !session.failedStudents.has(s),
      );
      for (const s of askers) {
        if (session.studentModes.get(s) === 'native_webrtc_dc')
          nativeAsks.set(s, [...(nativeAsks.get(s) ?? []), index]);
      }
      if (onChannel.length > 0) {
        const chunk = await this.prepareChunk(session, index);
        await this.sendToEach(
          session,
          onChannel,
          (s) => transport.sendPreparedChunk(s, chunk),
          `Failed to retransmit WebRTC chunk ${index} to JS targets`,
        );
        for (const s of onChannel) askersOnChannel.add(s);
      }
      done += 1;
      report({
        stage: 'retransmitting',
        retransmitProgress: oneDecimal((done / order.length) * 100),
        missingChunks: order.length - done,
      });
    }
    if (askersOnChannel.size > 0) {
      const again = [...askersOnChannel].filter((s) => !session.failedStudents.has(s));
      await this.sendToEach(
        session,
        again,
        (s) => transport.sendComplete(s, file.fileId),
        'Failed to send WebRTC completion to all targets',
      );
      await this.deps
        .socket()
        .sendRequest('FILE_TRANSMISSION_COMPLETE', {
          roomId: session.roomId,
          fileId: file.fileId,
          totalChunks: file.totalChunks,
          transmissionTime: Math.round(this.now() - started),
          targetStudents: session.targetStudents,
          timestamp: this.now(),
        })
        .catch((error) => this.log.warn(TAG, 'FILE_TRANSMISSION_COMPLETE after resend failed:', causeOf(error)));
    }
    for (const [student, indexes] of nativeAsks) {
      const id = session.nativeSessions.get(student);
      if (!id) continue;
      await native
        .retransmitChunks(id, indexes)
        .catch((error) => this.log.warn(TAG, 'Native retransmit failed:', error));
    }
    report({ stage: 'verifying', verifyProgress: 100, missingChunks: 0 });
  }

  // ---- cancelling and clean-up

  async cancelFile(fileId: string, reason: string): Promise<void> {
    const token = this.running.get(fileId);
    const session = this.sessions.get(fileId);
    if (!token && !session) throw new Error(`Session not found: ${fileId}`);
    token?.cancel(reason);
    if (!session) return;
    session.token.cancel(reason);
    session.state = 'CANCELLED';
    let failure: unknown = null;
    try {
      await this.deps.socket().sendRequest('FILE_CANCEL', {
        roomId: session.roomId,
        fileId,
        reason,
        targetStudents: session.targetStudents,
        timestamp: this.now(),
      });
    } catch (error) {
      failure = error;
    }
    for (const student of this.live(session, 'webrtc_dc')) {
      await this.deps.transport
        .sendCancel(student, fileId, reason)
        .catch((error) => this.log.warn(TAG, 'Channel cancel failed:', error));
    }
    this.cleanup(session);
    if (failure) throw failure;
  }

  private cleanup(session: SenderSession): void {
    if (this.sessions.get(session.fileId) !== session) return;
    for (const action of session.cleanups.splice(0)) {
      try {
        action();
      } catch (error) {
        this.log.warn(TAG, 'Clean-up action failed:', error);
      }
    }
    for (const id of session.nativeSessions.values()) {
      this.deps.native
        .removeSenderSession(id)
        .catch((error) => this.log.warn(TAG, 'Native session removal failed:', error));
    }
    session.nativeSessions.clear();
    this.fatal.delete(session.fileId);
    this.resultWaiters.delete(session.fileId);
    this.sessions.delete(session.fileId);
    this.deps.keys.clear(session.fileId);
  }

  shutdown(): void {
    for (const token of this.running.values()) token.cancel('shutdown');
    for (const session of [...this.sessions.values()]) this.cleanup(session);
    this.deps.transport.close();
  }
}
