// @vitest-environment jsdom
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import { installFakeOrvel, type FakeOrvel } from '../../../testing/fakeOrvel';
import { IndependentDataChannelService, type DataChannelServiceOptions } from './dataChannelService';
import { FileEncryption } from './fileEncryption';
import { IndependentFileTransferRtcTransport, type ReceiveHandlers } from './fileTransferRtcTransport';
import { clearSessionKey } from './sessionKeys';
import { FakeNetwork, settle } from '../../../testing/fileTransfer/transportHarness';

const KEY = '00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff';
const SENDER = 'teacher-1';
const MAGIC = 'hvft-dc-v1';

// A data-channel service that records what the transport asks of it and lets the test play the partner.
function recordingService() {
  const calls: { initialize: DataChannelServiceOptions[]; sends: unknown[][] } = { initialize: [], sends: [] };
  let options: DataChannelServiceOptions | null = null;
  const service = {
    initialize: (given: DataChannelServiceOptions) => {
      options = given;
      calls.initialize.push(given);
    },
    send: async (...args: unknown[]) => {
      calls.sends.push(args);
      return true;
    },
    // Chunk texts, written once for every partner: recorded as the message they hold.
    sendText: async (partner: string, channelId: string, text: string, options: unknown) => {
      calls.sends.push([partner, channelId, JSON.parse(text), options]);
      return true;
    },
    close: () => undefined,
  };
  const deliver = (message: unknown, channelId = 'file-transfer') => options!.onMessage!(SENDER, channelId, message);
  return { service: service as unknown as IndependentDataChannelService, calls, deliver };
}

// A decryptor whose chunks finish when the test says; "bad" ciphertexts fail.
function heldDecryptor() {
  const waiting: (() => void)[] = [];
  return {
    waiting,
    encrypt: async () => ({ encrypted: '', iv: '' }),
    readAndEncrypt: async () => ({ encrypted: '', iv: '' }),
    decrypt: (encrypted: string) =>
      new Promise<Uint8Array>((resolve, reject) =>
        waiting.push(() =>
          encrypted === 'bad'
            ? reject(new Error('복호화 실패: invalid padding'))
            : resolve(new TextEncoder().encode(encrypted)),
        ),
      ),
    releaseAll: async () => {
      for (let idle = 0; idle < 3; idle += 1) {
        await settle(50);
        if (waiting.length > 0) idle = -1;
        waiting.shift()?.();
      }
    },
  };
}

const chunk = (fileId: string, chunkIndex: number, encrypted: string) => ({
  type: 'file-transfer-chunk',
  payload: { magic: MAGIC, fileId, chunkIndex, totalChunks: 3, iv: 'AAAAAAAAAAAAAAAAAAAAAA==', encrypted },
});

function receiving() {
  const events: string[] = [];
  const handlers: ReceiveHandlers = {
    onMetadata: (sender, meta) =>
      void events.push(`meta ${sender} ${meta.fileId} ${meta.fileName} ${meta.totalChunks}`),
    onChunk: (_sender, c) => void events.push(`chunk ${c.fileId}#${c.chunkIndex} ${new TextDecoder().decode(c.data)}`),
    onComplete: (_sender, done) => void events.push(`complete ${done.fileId}`),
    onCancel: (_sender, cancel) => void events.push(`cancel ${cancel.fileId} ${cancel.reason}`),
  };
  return { events, handlers };
}

describe('IndependentFileTransferRtcTransport receiving', () => {
  const log = { warn: vi.fn() };
  beforeEach(() => {
    log.warn.mockClear();
  });
  afterEach(() => clearSessionKey('f1'));

  function setUp() {
    const recorded = recordingService();
    const decryptor = heldDecryptor();
    const transport = new IndependentFileTransferRtcTransport(recorded.service, decryptor, log);
    const { events, handlers } = receiving();
    transport.initialize({
      serverUrl: 'https://s',
      roomId: 7,
      clientId: 'student-1',
      isTeacher: false,
      receiveHandlers: handlers,
    });
    transport.cacheSessionKey('f1', KEY);
    return { ...recorded, decryptor, transport, events };
  }

  it.each([
    ['without the magic', { type: 'file-transfer-meta', payload: { fileId: 'f1' } }, 'file-transfer'],
    [
      'with another magic',
      { type: 'file-transfer-cancel', payload: { magic: 'hvft-dc-v2', fileId: 'f1' } },
      'file-transfer',
    ],
    [
      'on another channel',
      { type: 'file-transfer-cancel', payload: { magic: MAGIC, fileId: 'f1', reason: 'x' } },
      'other',
    ],
    ['without a text type', { type: 3, payload: { magic: MAGIC } }, 'file-transfer'],
    ['that is not an object', 'file-transfer-cancel', 'file-transfer'],
  ])('ignores a message %s', async (_what, message, channelId) => {
    const { deliver, events } = setUp();
    deliver(message, channelId);
    await settle();
    expect(events).toEqual([]);
  });

  it('hands on metadata and cancels', async () => {
    const { deliver, events } = setUp();
    deliver({
      type: 'file-transfer-meta',
      payload: {
        magic: MAGIC,
        fileId: 'f1',
        fileName: 'a.txt',
        fileSize: 3,
        totalChunks: 1,
        chunkSize: 16384,
        checksum: 'x',
        sessionKey: KEY,
      },
    });
    deliver({ type: 'file-transfer-cancel', payload: { magic: MAGIC, fileId: 'f1', reason: 'user' } });
    await settle();
    expect(events).toEqual([`meta ${SENDER} f1 a.txt 1`, 'cancel f1 user']);
  });

  it('delivers a completion that arrives while chunks decrypt only after them, in arrival order', async () => {
    const { deliver, decryptor, events } = setUp();
    deliver(chunk('f1', 0, 'zero'));
    deliver(chunk('f1', 1, 'one'));
    deliver({ type: 'file-transfer-complete', payload: { magic: MAGIC, fileId: 'f1' } });
    await settle();
    expect(events).toEqual([]);
    // A chunk that arrives while the completion waits still goes before it.
    deliver(chunk('f1', 2, 'two'));
    await decryptor.releaseAll();
    await settle();
    expect(events).toEqual(['chunk f1#0 zero', 'chunk f1#1 one', 'chunk f1#2 two', 'complete f1']);
  });

  it('decrypts up to eight chunks at once and still hands them on in arrival order', async () => {
    const { deliver, decryptor, events } = setUp();
    for (let i = 0; i < 10; i += 1) deliver(chunk('f1', i, `c${i}`));
    await settle();
    expect(decryptor.waiting).toHaveLength(8);
    // The later decrypts finish first; nothing is handed on before chunk 0.
    for (const release of decryptor.waiting.splice(1).reverse()) release();
    await settle();
    expect(events).toEqual([]);
    await decryptor.releaseAll();
    await settle();
    expect(events).toEqual(Array.from({ length: 10 }, (_, i) => `chunk f1#${i} c${i}`));
  });

  it('skips a chunk that cannot be decrypted and logs the first failure at completion', async () => {
    const { deliver, decryptor, events } = setUp();
    deliver(chunk('f1', 0, 'bad'));
    deliver(chunk('f1', 1, 'one'));
    deliver(chunk('f1', 2, 'bad'));
    deliver({ type: 'file-transfer-complete', payload: { magic: MAGIC, fileId: 'f1' } });
    await decryptor.releaseAll();
    await settle();
    expect(events).toEqual(['chunk f1#1 one', 'complete f1']);
    expect(log.warn).toHaveBeenCalledTimes(1);
    expect(log.warn).toHaveBeenCalledWith(
      '[IndependentFileTransferRtcTransport] Chunk processing failed; receiver will request missing chunks',
      { fileId: 'f1', sender: SENDER, error: '복호화 실패: invalid padding' },
    );
  });

  it('counts a chunk of a file with no session key as a failure', async () => {
    const { deliver, events } = setUp();
    deliver(chunk('unknown-file', 0, 'zero'));
    deliver({ type: 'file-transfer-complete', payload: { magic: MAGIC, fileId: 'unknown-file' } });
    await settle(40);
    expect(events).toEqual(['complete unknown-file']);
    expect(log.warn.mock.calls[0]![1]).toMatchObject({
      error: '[IndependentFileTransferRtcTransport] Missing session key for unknown-file',
    });
  });

  it('only swaps the handlers when initialised again for the same room, client and role', async () => {
    const { transport, calls, deliver } = setUp();
    const second = receiving();
    transport.initialize({
      serverUrl: 'https://s',
      roomId: 7,
      clientId: 'student-1',
      isTeacher: false,
      receiveHandlers: second.handlers,
    });
    transport.ensureInitialized({ serverUrl: 'https://s', roomId: 7, clientId: 'student-1', isTeacher: false });
    expect(calls.initialize).toHaveLength(1);
    expect(calls.initialize[0]).toMatchObject({
      namespace: 'file-transfer',
      channels: [{ id: 'file-transfer', label: 'file-transfer-data', ordered: true }],
    });
    deliver({ type: 'file-transfer-cancel', payload: { magic: MAGIC, fileId: 'f1', reason: 'r' } });
    await settle();
    expect(second.events).toEqual(['cancel f1 r']);

    transport.initialize({ serverUrl: 'https://s', roomId: 8, clientId: 'student-1', isTeacher: false });
    expect(calls.initialize).toHaveLength(2);
  });
});

describe('IndependentFileTransferRtcTransport sending', () => {
  it('sends every message with the magic, a 1 MiB buffer ceiling and a 20 s wait', async () => {
    const { service, calls } = recordingService();
    const transport = new IndependentFileTransferRtcTransport(service, heldDecryptor());
    transport.initialize({ serverUrl: 'https://s', roomId: 7, clientId: 'teacher-1', isTeacher: true });
    await transport.sendComplete('student-1', 'f1');
    await transport.sendChunkToPeers(['student-1', 'student-2'], {
      fileId: 'f1',
      chunkIndex: 4,
      totalChunks: 9,
      iv: 'i',
      encrypted: 'e',
    });
    const options = { maxBufferedAmount: 1_048_576, waitForOpenTimeoutMs: 20_000 };
    expect(calls.sends).toEqual([
      [
        'student-1',
        'file-transfer',
        { type: 'file-transfer-complete', payload: { magic: MAGIC, fileId: 'f1' } },
        options,
      ],
      ...['student-1', 'student-2'].map((to) => [
        to,
        'file-transfer',
        {
          type: 'file-transfer-chunk',
          payload: { magic: MAGIC, fileId: 'f1', chunkIndex: 4, totalChunks: 9, iv: 'i', encrypted: 'e' },
        },
        options,
      ]),
    ]);
  });
});

describe('IndependentFileTransferRtcTransport end to end over fake peers', () => {
  let fake: FakeOrvel;
  beforeEach(() => {
    fake = installFakeOrvel();
  });
  afterEach(() => {
    fake.uninstall();
    clearSessionKey('f1');
  });

  function side(network: FakeNetwork, timers: FakeTimers, clientId: string) {
    return new IndependentFileTransferRtcTransport(
      new IndependentDataChannelService({
        timers,
        log: { debug: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() },
        createSignaling: (_url, id, handlers) => network.signaling(id, handlers),
        createPeerConnection: () => network.createPeer(clientId),
      }),
    );
  }

  it('carries a file from teacher to student, decrypted through the shell, checksum intact', async () => {
    const network = new FakeNetwork();
    network.openOnLink = false;
    const timers = new FakeTimers();
    const teacher = side(network, timers, 'teacher-1');
    const student = side(network, timers, 'student-1');
    const { events, handlers } = receiving();
    teacher.initialize({ serverUrl: 'https://s', roomId: 7, clientId: 'teacher-1', isTeacher: true });
    student.initialize({
      serverUrl: 'https://s',
      roomId: 7,
      clientId: 'student-1',
      isTeacher: false,
      receiveHandlers: handlers,
    });

    const key = await FileEncryption.generateSessionKey();
    student.cacheSessionKey('f1', key);
    const parts = ['first part', 'second part', 'third'];
    await teacher.connectToPeer('student-1');
    // Sent before the channel opens: delivered once it does.
    expect(
      await teacher.sendMetadata('student-1', {
        fileId: 'f1',
        fileName: 'notes.txt',
        fileSize: 26,
        totalChunks: 3,
        chunkSize: 11,
        checksum: 'c',
        sessionKey: key,
      }),
    ).toBe(true);
    await settle(60);
    network.openLinks();
    expect(await teacher.waitForPeerChannel('student-1')).toBe(true);
    // The first chunk from the page's bytes, the others read and encrypted from the file by the shell.
    const folder = mkdtempSync(join(tmpdir(), 'chunks-'));
    const filePath = join(folder, 'notes.txt');
    writeFileSync(filePath, parts.join(''));
    const first = await teacher.prepareChunk({
      fileId: 'f1',
      chunkIndex: 0,
      totalChunks: 3,
      chunkData: new TextEncoder().encode(parts[0]),
      sessionKey: key,
    });
    expect(await teacher.sendPreparedChunk('student-1', first)).toBe(true);
    for (const [chunkIndex, offset, length] of [
      [1, 10, 11],
      [2, 21, 5],
    ]) {
      const prepared = await teacher.prepareFileChunk({
        fileId: 'f1',
        chunkIndex,
        totalChunks: 3,
        filePath,
        offset,
        length,
        sessionKey: key,
      });
      expect(await teacher.sendPreparedChunk('student-1', prepared)).toBe(true);
    }
    rmSync(folder, { recursive: true });
    expect(await teacher.sendComplete('student-1', 'f1')).toBe(true);
    await vi.waitFor(() => expect(events).toContain('complete f1'));
    expect(events).toEqual([
      'meta teacher-1 f1 notes.txt 3',
      'chunk f1#0 first part',
      'chunk f1#1 second part',
      'chunk f1#2 third',
      'complete f1',
    ]);
  });

  it('drops the partner’s connections when its channel does not open within 20 s', async () => {
    const network = new FakeNetwork();
    network.openOnLink = false;
    const timers = new FakeTimers();
    const teacher = side(network, timers, 'teacher-1');
    side(network, timers, 'student-1').initialize({
      serverUrl: 'https://s',
      roomId: 7,
      clientId: 'student-1',
      isTeacher: false,
    });
    teacher.initialize({ serverUrl: 'https://s', roomId: 7, clientId: 'teacher-1', isTeacher: true });
    await teacher.connectToPeer('student-1');
    await settle(60);
    const waiting = teacher.waitForPeerChannel('student-1');
    timers.advance(19_900);
    await settle();
    timers.advance(100);
    expect(await waiting).toBe(false);
    expect(network.peersOf('teacher-1')[0]!.connectionState).toBe('closed');
    expect(teacher.dataChannels().snapshot('student-1').send).toBeNull();
  });
});
