import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import { Crc32c, type ReceiveHandlers } from '../transport';
import { FilePathManager, resetFilePathReservationsForTests } from './filePathManager';
import { NativeFileTransferRtc } from '../native/nativeFileTransferRtc';
import { NativeFileTransferSignalingBridge, nativeSessionId } from '../native/signalingBridge';
import { FakeSignalSocket, settle } from '../../../testing/fileTransfer/nativeFakes';
import { FileReceiver, HEARTBEAT_MS, WRITE_BATCH_BYTES, type ReceiverDeps } from './fileReceiver';
import { ReceiveJournal } from './receiveJournal';
import { MemoryDisk, MemoryStore } from '../../../testing/fileTransfer/receiveFakes';

const HOST = 'teacher-1';
const ME = 'student-1';
const NOW = new Date(2026, 11, 15, 9, 30).getTime();
const FOLDER = '/home/student/Downloads/Tovanta/2026-12-15/수업 [방 482913]';
const quiet = { log() {}, warn() {}, error() {} };

interface Options {
  own?: string;
  host?: string;
  collecting?: string[];
  journal?: string | null;
  native?: ReceiverDeps['native'];
  /** What the service's reply to each request waits for. */
  replyAfter?: Promise<unknown>;
}

async function harness({ own = ME, host = HOST, collecting = [], journal = null, native, replyAfter }: Options = {}) {
  const disk = new MemoryDisk();
  const timers = new FakeTimers(NOW);
  const paths = new FilePathManager({
    files: disk.pathFiles,
    store: new MemoryStore(),
    now: () => timers.now(),
    log: quiet,
  });
  const journalText = { value: journal };
  const receiveJournal = new ReceiveJournal(
    {
      read: async () => journalText.value,
      write: async (text) => void (journalText.value = text),
      removeFile: disk.pathFiles.removeFile,
    },
    quiet,
  );
  let handlers: ReceiveHandlers = {};
  const keys = new Map<string, string>();
  const requests: { kind: string; body: Record<string, unknown> }[] = [];
  const posts: { kind: string; body: Record<string, unknown> }[] = [];
  const receiver = new FileReceiver({
    streams: disk.streams,
    transport: { initialize: (options) => void (handlers = options.receiveHandlers), close: vi.fn() },
    keys: { cache: (id, key) => void keys.set(id, key), clear: (id) => void keys.delete(id) },
    pathManager: paths,
    journal: receiveJournal,
    timers,
    log: quiet,
    native,
  });
  receiver.attachSocket({
    sendRequest: async (kind, body) => {
      requests.push({ kind, body });
      await replyAfter;
      return { success: true };
    },
    post: (kind, body) => {
      posts.push({ kind, body });
      return true;
    },
  });
  receiver.setSenderPolicy({ hostId: () => host, collectingFrom: (id) => collecting.includes(id) });
  const completed: { fileId: string; path: string; info: unknown }[] = [];
  const errors: { fileId: string; message: string }[] = [];
  receiver.onComplete((fileId, path, info) => completed.push({ fileId, path, info }));
  receiver.onError((fileId, message) => errors.push({ fileId, message }));
  await receiver.initialize(own, 7, { roomCode: '482913', locale: 'ko' });

  const sent = (kind: string) => requests.filter((request) => request.kind === kind).map((request) => request.body);

  // One file from `from`: its bytes cut into `chunkSize` pieces.
  const file = (
    fileId: string,
    bytes: Uint8Array,
    { name = 'report.pdf', chunkSize = 4, from = host, checksum = Crc32c.calculate(bytes), autoOpen = false } = {},
  ) => {
    const totalChunks = Math.ceil(bytes.length / chunkSize);
    const piece = (index: number) => bytes.slice(index * chunkSize, Math.min(bytes.length, (index + 1) * chunkSize));
    return {
      prepare: () =>
        receiver.handleFilePrepare({
          fileId,
          requestedBy: from,
          fromId: from,
          sessionKey: 'k'.repeat(64),
          autoOpenOnStudent: autoOpen,
          targetClientIds: [own],
        }),
      metadata: () =>
        receiver.handleFileMetadata({
          fileId,
          fileName: name,
          fileSize: bytes.length,
          totalChunks,
          chunkSize,
          checksum,
          fromId: from,
        }),
      chunk: async (index: number, data: Uint8Array = piece(index)) =>
        handlers.onChunk!(from, { fileId, chunkIndex: index, totalChunks, data }),
      chunks: async (indexes = [...Array(totalChunks).keys()]) => {
        for (const index of indexes)
          await handlers.onChunk!(from, { fileId, chunkIndex: index, totalChunks, data: piece(index) });
      },
      complete: async () => {
        await handlers.onComplete!(from, { fileId });
        await receiver.handleTransmissionComplete({ fileId, fromId: from });
      },
      cancel: (reason: string) => receiver.handleFileCancel({ fileId, reason, fromId: from }),
    };
  };
  return {
    disk,
    timers,
    paths,
    receiver,
    keys,
    requests,
    posts,
    sent,
    completed,
    errors,
    file,
    journalText,
    handlers: () => handlers,
  };
}

// Both completion signals of a file, without waiting for the finalisation they start.
async function handlersComplete(h: Awaited<ReturnType<typeof harness>>, fileId: string): Promise<void> {
  await h.handlers().onComplete!(HOST, { fileId });
  void h.receiver.handleTransmissionComplete({ fileId, fromId: HOST });
  await settle(100);
}

function bytesOf(length: number): Uint8Array {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i += 1) bytes[i] = (i * 7 + 3) & 0xff;
  return bytes;
}

beforeEach(() => resetFilePathReservationsForTests());

describe('FileReceiver receiving', () => {
  it("tells the completion listeners even when the screen's observer fails", async () => {
    const h = await harness();
    h.receiver.onComplete(() => {
      throw new Error('card gone');
    });
    const heard: string[] = [];
    h.receiver.onCompleteListener((_fileId, _path, fileName) => heard.push(fileName));
    const f = h.file('f9', bytesOf(6));
    f.prepare();
    await f.metadata();
    await f.chunks();
    await f.complete();
    expect(heard).toEqual(['report.pdf']);
  });

  it('writes a whole file, ignores a repeated chunk, checks it and lists it', async () => {
    const h = await harness();
    const bytes = bytesOf(10);
    const f = h.file('f1', bytes);
    f.prepare();
    expect(h.sent('FILE_READY')).toEqual([
      expect.objectContaining({ fileId: 'f1', studentId: ME, bindTime: 0, roomId: 7 }),
    ]);
    expect(h.keys.get('f1')).toBe('k'.repeat(64));
    await f.metadata();
    await f.chunks([0, 1, 1, 2]);
    await f.complete();
    const path = `${FOLDER}/report.pdf`;
    expect(h.disk.files.get(path)).toEqual(bytes);
    expect(h.sent('FILE_COMPLETE')).toEqual([
      expect.objectContaining({ fileId: 'f1', success: true, finalChecksum: Crc32c.calculate(bytes) }),
    ]);
    expect(h.completed).toEqual([{ fileId: 'f1', path, info: { fileName: 'report.pdf', autoOpenOnStudent: false } }]);
    expect(h.paths.getFileHistoryForRoom(7)).toEqual([
      expect.objectContaining({
        fileId: 'f1',
        fileName: 'report.pdf',
        fileSize: 10,
        filePath: path,
        roomCode: '482913',
      }),
    ]);
    expect(h.keys.has('f1')).toBe(false);
    expect(h.receiver.getTransferState('f1')).toBeUndefined();
    expect(JSON.parse(h.journalText.value!)).toEqual([]);
  });

  it("tells the screen of a file on disk without waiting for the service's reply to its completion", async () => {
    let reply = () => {};
    const h = await harness({ replyAfter: new Promise<void>((resolve) => (reply = resolve)) });
    const f = h.file('f1', bytesOf(10));
    f.prepare();
    await f.metadata();
    await f.chunks();
    await handlersComplete(h, 'f1');
    expect(h.sent('FILE_COMPLETE')).toHaveLength(1);
    expect(h.completed.map((done) => done.fileId)).toEqual(['f1']);
    reply();
  });

  it('writes chunks that came before the metadata first, and the same name twice as "report (1).pdf"', async () => {
    const h = await harness();
    const bytes = bytesOf(9);
    const first = h.file('f1', bytes);
    first.prepare();
    expect(h.receiver.getTransferState('f1')).toEqual({ fileId: 'f1', fileName: '', progress: 0, state: 'pending' });
    await first.chunks([0, 1]);
    await first.metadata();
    await first.chunks([2]);
    await first.complete();
    const second = h.file('f2', bytesOf(3));
    second.prepare();
    await second.metadata();
    await second.chunks();
    await second.complete();
    expect(h.disk.files.get(`${FOLDER}/report.pdf`)).toEqual(bytes);
    expect(h.disk.files.get(`${FOLDER}/report (1).pdf`)).toEqual(bytesOf(3));
    expect(h.completed.map((done) => (done.info as { fileName: string }).fileName)).toEqual([
      'report.pdf',
      'report (1).pdf',
    ]);
  });

  it('asks again for a missing chunk and finishes once it comes', async () => {
    const h = await harness();
    const bytes = bytesOf(12);
    const f = h.file('f1', bytes);
    f.prepare();
    await f.metadata();
    await f.chunks([0, 2]);
    await f.complete();
    expect(h.sent('FILE_NACK')).toEqual([expect.objectContaining({ fileId: 'f1', missingChunks: [1] })]);
    expect(h.completed).toEqual([]);
    await f.chunk(1);
    await f.complete();
    expect(h.disk.files.get(`${FOLDER}/report.pdf`)).toEqual(bytes);
    expect(h.sent('FILE_COMPLETE')).toHaveLength(1);
  });

  it('writes in batches of consecutive bytes no larger than 512 KiB', async () => {
    const h = await harness();
    const write = vi.spyOn(h.disk.streams, 'write');
    const chunkSize = 196_608; // three chunks would pass the batch limit
    const bytes = bytesOf(chunkSize * 5 + 10);
    const f = h.file('f1', bytes, { chunkSize });
    f.prepare();
    await f.metadata();
    await f.chunks([0, 1, 2, 4, 3, 5]);
    await f.complete();
    const batches = write.mock.calls.map(([, offset, data]) => [offset, data.length]);
    expect(batches.every(([, length]) => length! <= WRITE_BATCH_BYTES)).toBe(true);
    expect(batches[0]).toEqual([0, chunkSize * 2]);
    expect(Buffer.from(h.disk.files.get(`${FOLDER}/report.pdf`)!).equals(Buffer.from(bytes))).toBe(true);
  });

  it('accepts an empty file', async () => {
    const h = await harness();
    const f = h.file('empty', new Uint8Array(0), { name: 'empty.txt' });
    f.prepare();
    await f.metadata();
    await f.complete();
    expect(h.disk.files.get(`${FOLDER}/empty.txt`)).toEqual(new Uint8Array(0));
    expect(h.sent('FILE_COMPLETE')).toEqual([expect.objectContaining({ finalChecksum: '00000000' })]);
  });
});

describe('FileReceiver failures', () => {
  type Harness = Awaited<ReturnType<typeof harness>>;
  type File = ReturnType<Harness['file']>;
  const cases: {
    name: string;
    checksum?: string;
    size?: number;
    act: (f: File, h: Harness) => Promise<unknown>;
    error: string;
    code?: string;
  }[] = [
    {
      name: 'a chunk index outside the file',
      act: (f) => f.chunk(5, bytesOf(4)),
      error: 'Invalid chunk index: 5',
      code: 'NETWORK_ERROR',
    },
    {
      name: 'a chunk of the wrong length',
      act: (f) => f.chunk(1, bytesOf(3)),
      error: 'Invalid chunk length at 1: expected 4, got 3',
      code: 'NETWORK_ERROR',
    },
    {
      name: 'the fourth incomplete completion',
      act: async (f) => {
        await f.chunks([0, 2]);
        for (let round = 0; round < 4; round += 1) await f.complete();
      },
      error: 'Maximum NACK retry limit reached (1 chunks missing)',
      code: 'CHECKSUM_MISMATCH',
    },
    {
      name: 'a checksum that does not match',
      checksum: 'deadbeef',
      act: async (f) => {
        await f.chunks();
        await f.complete();
      },
      error: `Checksum mismatch: expected deadbeef, got ${Crc32c.calculate(bytesOf(12))}`,
      code: 'CHECKSUM_MISMATCH',
    },
    {
      name: 'a closed file of another size',
      act: async (f, h) => {
        vi.spyOn(h.disk.streams, 'close').mockResolvedValueOnce(11);
        await f.chunks();
        await f.complete();
      },
      error: 'Size mismatch: expected 12 bytes, got 11 bytes',
      code: 'CHECKSUM_MISMATCH',
    },
    {
      name: 'a failed write',
      act: async (f, h) => {
        h.disk.failWrites = true;
        await f.chunks();
        await f.complete();
      },
      error: 'No space left on device',
      code: 'DISK_FULL',
    },
    {
      name: "the sender's cancel",
      act: async (f) => {
        await f.chunk(0);
        await f.cancel('user_cancel');
      },
      error: 'Transfer cancelled: user_cancel',
    },
  ];

  it.each(cases)('$name fails the transfer and leaves no partial file', async ({ checksum, act, error, code }) => {
    const h = await harness();
    const f = h.file('f1', bytesOf(12), checksum ? { checksum } : {});
    f.prepare();
    await f.metadata();
    await act(f, h);
    await vi.waitFor(() => expect(h.errors).toEqual([{ fileId: 'f1', message: error }]));
    expect([...h.disk.files.keys()]).toEqual([]);
    expect(h.sent('FILE_COMPLETE')).toEqual([]);
    expect(h.sent('FILE_ERROR')).toEqual(
      code ? [expect.objectContaining({ fileId: 'f1', error, errorCode: code })] : [],
    );
    expect(h.keys.has('f1')).toBe(false);
    expect(h.paths.getAllFileHistory()).toEqual([]);
    expect(h.sent('FILE_NACK')).toHaveLength(code === 'CHECKSUM_MISMATCH' && error.startsWith('Maximum') ? 3 : 0);
  });

  it('refuses a file above the sender limit before opening anything', async () => {
    const h = await harness();
    h.file('big', new Uint8Array(0)).prepare();
    await h.receiver.handleFileMetadata({
      fileId: 'big',
      fileName: 'big.iso',
      fileSize: 1_073_741_825,
      totalChunks: 65_537,
      chunkSize: 16_384,
      checksum: '00000000',
      fromId: HOST,
    });
    expect(h.sent('FILE_ERROR')).toEqual([expect.objectContaining({ errorCode: 'FILE_TOO_LARGE' })]);
    expect(h.disk.opened).toEqual([]);
  });
});

describe('FileReceiver senders', () => {
  it.each([
    {
      who: 'a student, from the host',
      own: ME,
      from: HOST,
      collecting: [],
      name: 'notes.pdf',
      ready: true,
      autoOpen: true,
    },
    {
      who: 'a student, from the host, a program',
      own: ME,
      from: HOST,
      collecting: [],
      name: 'setup.EXE',
      ready: true,
      autoOpen: false,
    },
    {
      who: 'a student, from the host, a script',
      own: ME,
      from: HOST,
      collecting: [],
      name: 'run.ps1',
      ready: true,
      autoOpen: false,
    },
    {
      who: 'a student, from the host, a program whose given name hides it until it is cleaned for saving',
      own: ME,
      from: HOST,
      collecting: [],
      name: 'lesson.jar..',
      ready: true,
      autoOpen: false,
    },
    { who: 'a student, from a classmate', own: ME, from: 'student-2', collecting: [], name: 'notes.pdf', ready: false },
    {
      who: 'the teacher, from a student nobody collects from',
      own: HOST,
      from: 'student-2',
      collecting: [],
      name: 'a.pdf',
      ready: false,
    },
    {
      who: 'the teacher, from a student a collection awaits',
      own: HOST,
      from: 'student-2',
      collecting: ['student-2'],
      name: 'a.pdf',
      ready: true,
      autoOpen: false,
    },
  ])('$who: ready $ready, opened on arrival $autoOpen', async ({ own, from, collecting, name, ready, autoOpen }) => {
    const h = await harness({ own, collecting });
    const f = h.file('f1', bytesOf(4), { name, from, autoOpen: true });
    f.prepare();
    expect(h.sent('FILE_READY')).toHaveLength(ready ? 1 : 0);
    if (!ready) return;
    await f.metadata();
    await f.chunks();
    await f.complete();
    expect(h.completed.map((done) => (done.info as { autoOpenOnStudent: boolean }).autoOpenOnStudent)).toEqual([
      autoOpen,
    ]);
  });

  it('ignores an offer for other machines and chunks from anyone but the file sender', async () => {
    const h = await harness();
    h.receiver.handleFilePrepare({ fileId: 'x', requestedBy: HOST, sessionKey: 'k', targetClientIds: ['student-9'] });
    expect(h.sent('FILE_READY')).toEqual([]);
    const f = h.file('f1', bytesOf(8));
    f.prepare();
    await f.metadata();
    await h.handlers().onChunk!('student-2', { fileId: 'f1', chunkIndex: 0, totalChunks: 2, data: bytesOf(3) });
    await h.handlers().onCancel!('student-2', { fileId: 'f1', reason: 'x' });
    await f.chunks();
    await f.complete();
    expect(h.errors).toEqual([]);
    expect(h.completed).toHaveLength(1);
  });
});

describe('FileReceiver transport negotiation', () => {
  it('takes the data channel for a file only from the sender that announced it, and never native frames', async () => {
    const socket = new FakeSignalSocket();
    const timers = new FakeTimers(NOW);
    const bridge = new NativeFileTransferSignalingBridge({ socket: () => socket, timers, log: quiet });
    const native = new NativeFileTransferRtc({
      bridge,
      invoke: async () => null as never,
      listen: async () => () => undefined,
      inShell: () => true,
      enabledFlag: () => undefined,
      iceServers: () => [],
      log: quiet,
    });
    const h = await harness({ native });
    h.file('f1', bytesOf(4)).prepare();
    const ask = async (fileId: string, from: string, engine: string, type = 'file-transfer-transport-select') => {
      socket.sent.length = 0;
      socket.deliver({
        type,
        sessionId: nativeSessionId(7, from.startsWith('teacher-') ? from : HOST, ME, fileId),
        fromId: from,
        toId: ME,
        engine,
        laneSessionId: fileId,
      });
      await settle();
      return socket.sent[0];
    };
    expect(await ask('f1', HOST, 'js-webrtc-json')).toMatchObject({ engine: 'js-webrtc-json', toId: HOST });
    expect(await ask('f1', 'teacher-9', 'js-webrtc-json')).toMatchObject({ engine: 'unsupported' });
    expect(await ask('f2', HOST, 'js-webrtc-json')).toMatchObject({ engine: 'unsupported' });
    expect(await ask('f1', HOST, 'native-webrtc-binary')).toMatchObject({ engine: 'unsupported' });
    expect(await ask('f1', HOST, '', 'file-transfer-capability-request')).toMatchObject({ supportedDcEngines: [] });
    await h.receiver.cleanup();
    expect(await ask('f1', HOST, 'js-webrtc-json')).toMatchObject({ engine: 'unsupported' });
  });
});

describe('FileReceiver lifecycle', () => {
  it('removes a partial file a former run left open, and keeps the journal while a file is open', async () => {
    const stale = `${FOLDER}/old.bin`;
    const h = await harness({ journal: JSON.stringify([{ handleId: 'recv_old_1', filePath: stale }]) });
    // The former run's file was already on disk when this run began: the sweep ran at initialize.
    expect(h.disk.files.has(stale)).toBe(false);
    const f = h.file('f1', bytesOf(8));
    f.prepare();
    await f.metadata();
    expect(JSON.parse(h.journalText.value!)).toEqual([
      { handleId: `recv_f1_${NOW}`, filePath: `${FOLDER}/report.pdf` },
    ]);
  });

  it('sends a heartbeat every 10 s for each file being received, and discards open files on clean-up', async () => {
    const h = await harness();
    const f = h.file('f1', bytesOf(8));
    f.prepare();
    await f.metadata();
    await f.chunk(0);
    h.timers.advance(HEARTBEAT_MS);
    h.timers.advance(HEARTBEAT_MS);
    expect(h.posts).toEqual([
      { kind: 'FILE_NACK', body: expect.objectContaining({ fileId: 'f1', missingChunks: [] }) },
      { kind: 'FILE_NACK', body: expect.objectContaining({ fileId: 'f1', missingChunks: [] }) },
    ]);
    expect(h.receiver.getLastActivityAt('f1')).toBe(NOW);
    await h.receiver.cleanup();
    expect([...h.disk.files.keys()]).toEqual([]);
    h.timers.advance(HEARTBEAT_MS);
    expect(h.posts).toHaveLength(2);
  });
});

describe('hand-ins the collection does not take', () => {
  it.each([
    { name: 'notes.txt', refusal: 'type', ready: false },
    { name: 'over.pdf', refusal: 'limit', ready: false },
    { name: 'report.pdf', refusal: null, ready: true },
  ])('$name: FILE_ERROR with the refusal, else ready', async ({ name, refusal, ready }) => {
    const h = await harness({ own: HOST, host: HOST, collecting: ['student-2'] });
    const asked: [string, string, string][] = [];
    h.receiver.setSenderPolicy({
      hostId: () => HOST,
      collectingFrom: (id) => id === 'student-2',
      admit: (id, fileId, fileName) => {
        asked.push([id, fileId, fileName]);
        return fileName === 'notes.txt' ? 'type' : fileName === 'over.pdf' ? 'limit' : null;
      },
    });
    h.receiver.handleFilePrepare({
      fileId: 'h1',
      fileName: name,
      requestedBy: 'student-2',
      fromId: 'student-2',
      sessionKey: 'k'.repeat(64),
      targetClientIds: [HOST],
    });
    await settle();
    expect(asked).toEqual([['student-2', 'h1', name]]);
    expect(h.sent('FILE_READY')).toHaveLength(ready ? 1 : 0);
    expect(h.sent('FILE_ERROR')).toEqual(
      refusal
        ? [expect.objectContaining({ fileId: 'h1', studentId: HOST, error: refusal, errorCode: 'NOT_ACCEPTED' })]
        : [],
    );
    expect(h.receiver.getTransferState('h1')?.state).toBe(ready ? 'pending' : undefined);
  });
});
