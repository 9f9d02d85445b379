import { describe, expect, it } from 'vitest';
import { Crc32c } from '../transport';
import { MAX_FILE_SIZE, type TransferResult } from './transmitterTypes';
import { FakeClassroom, FakeNativeSender, type StudentScript } from '../../../testing/fileTransfer/sendHarness';

const five = (readyCount: number): Record<string, StudentScript> =>
  Object.fromEntries(['s1', 's2', 's3', 's4', 's5'].map((id, i) => [id, { readyAfter: i < readyCount ? 100 : null }]));

async function send(room: FakeClassroom, targets: string[], ms = 20_000, config = {}) {
  const transmitter = room.transmitter(config);
  let result: TransferResult | null = null;
  void transmitter.sendFile('/docs/notes.pdf', targets, 7, {}, room.progress).then((r) => (result = r));
  await room.drive(ms);
  return { result: result as TransferResult | null, transmitter };
}

describe('FileTransmitter readiness', () => {
  it.each([
    { ready: 5, ok: true, error: undefined },
    { ready: 4, ok: true, error: undefined },
    { ready: 3, ok: false, error: 'Insufficient ready students: 60% (required: 80%)' },
  ])('$ready of 5 ready', async ({ ready, ok, error }) => {
    const room = new FakeClassroom(five(ready));
    const { result } = await send(room, ['s1', 's2', 's3', 's4', 's5']);
    expect(result?.success).toBe(ok);
    expect(result?.error).toBe(error);
    if (ok) {
      expect(result?.completedStudents.sort()).toEqual(['s1', 's2', 's3', 's4', 's5'].slice(0, ready));
    } else {
      expect(room.kinds()).not.toContain('FILE_METADATA');
      expect(room.received.size).toBe(0);
    }
  });

  it('all ready goes on before the ready time-out', async () => {
    const room = new FakeClassroom(five(5));
    await send(room, ['s1', 's2', 's3', 's4', 's5'], 1_000);
    expect(room.kinds()).toContain('FILE_METADATA');
  });

  it('a ready answer from outside the target list is not counted and gets nothing', async () => {
    const room = new FakeClassroom({ s1: { readyAfter: 100 }, s9: { readyAfter: 0 } });
    const { result } = await send(room, ['s1'], 1_000);
    expect(result?.completedStudents).toEqual(['s1']);
    expect(room.received.has('s9')).toBe(false);
  });

  it('an empty target list counts against the students of the service reply', async () => {
    // s2 answers ready before the reply could be read; it is kept.
    const room = new FakeClassroom({ s1: { readyAfter: 300 }, s2: { readyAfter: 0 } });
    const { result } = await send(room, [], 1_000);
    expect(room.sent[0]!.body.targetStudents).toEqual([]);
    expect(result?.success).toBe(true);
    expect(result?.completedStudents.sort()).toEqual(['s1', 's2']);

    const half = new FakeClassroom({ s1: { readyAfter: 0 }, s2: { readyAfter: null } });
    const { result: refused } = await send(half, []);
    expect(refused?.error).toBe('Insufficient ready students: 50% (required: 80%)');

    const nobody = new FakeClassroom({});
    const { result: none } = await send(nobody, []);
    expect(none?.success).toBe(false);
    expect(nobody.kinds()).not.toContain('FILE_METADATA');
  });
});

describe('FileTransmitter file sizes', () => {
  it('sends an empty file with no chunks and the zero checksum', async () => {
    const room = new FakeClassroom({ s1: {} }, 0);
    const { result } = await send(room, ['s1'], 1_000);
    expect(result?.success).toBe(true);
    const metadata = room.sent.find((m) => m.kind === 'FILE_METADATA')!.body;
    expect(metadata).toMatchObject({ totalChunks: 0, checksum: '00000000', fileSize: 0 });
    expect(room.received.get('s1')).toEqual([]);
  });

  it.each([
    { size: MAX_FILE_SIZE, refused: undefined },
    { size: MAX_FILE_SIZE + 1, refused: 'File too large: 1024.00MB (max: 1GB)' },
  ])('a file of $size bytes', async ({ size, refused }) => {
    const room = new FakeClassroom({ s1: { readyAfter: null } });
    room.sourceSize = size;
    room.checksums.push(() => new Promise(() => undefined));
    const { result, transmitter } = await send(room, ['s1'], 100);
    if (refused) {
      expect(result?.error).toBe(refused);
      expect(room.kinds()).toEqual([]);
    } else {
      expect(room.sent[0]).toMatchObject({ kind: 'FILE_PREPARE', body: { fileSize: MAX_FILE_SIZE } });
      await transmitter.cancelFile('file-1', 'done');
    }
  });

  it('computes the checksum here when the shell cannot, and sends every chunk in order', async () => {
    const room = new FakeClassroom({ s1: {} }, 3 * 16_384 + 5);
    room.nativeChecksumFails = true;
    const { result } = await send(room, ['s1'], 1_000);
    expect(result?.success).toBe(true);
    const metadata = room.sent.find((m) => m.kind === 'FILE_METADATA')!.body;
    expect(metadata).toMatchObject({ totalChunks: 4, checksum: Crc32c.calculate(room.source) });
    expect(room.received.get('s1')).toEqual([0, 1, 2, 3]);
    expect(room.events.some((e) => e.stage === 'preparing' && e.prepProgress === 50)).toBe(true);
    expect(room.events.filter((e) => e.stage === 'transmitting').at(-1)?.transmitProgress).toBe(100);
  });
});

describe('FileTransmitter missing chunks', () => {
  it('gathers overlapping requests into one batch, most-missed first, each chunk to its askers only', async () => {
    const room = new FakeClassroom({ s1: { completes: false }, s2: { completes: false } }, 5 * 16_384);
    const transmitter = room.transmitter();
    void transmitter.sendFile('/docs/notes.pdf', ['s1', 's2'], 7, {}, room.progress);
    await room.drive(500);
    expect(room.kinds()).toContain('FILE_TRANSMISSION_COMPLETE');
    room.received.set('s1', []);
    room.received.set('s2', []);
    room.emit('FILE_NACK', { fileId: 'file-1', studentId: 's1', missingChunks: [1, 3] });
    await room.drive(100);
    room.emit('FILE_NACK', { fileId: 'file-1', studentId: 's2', missingChunks: [3, 4] });
    await room.drive(400);
    expect(room.received.get('s1')).toEqual([3, 1]);
    expect(room.received.get('s2')).toEqual([3, 4]);
    expect(room.kinds().filter((k) => k === 'FILE_TRANSMISSION_COMPLETE')).toHaveLength(2);
    expect(room.events.filter((e) => e.stage === 'verifying' && e.missingChunks === 3)).toHaveLength(1);
  });

  it('fails the transfer on a chunk index out of range', async () => {
    const room = new FakeClassroom({ s1: { completes: false } }, 2 * 16_384);
    const transmitter = room.transmitter();
    let result: TransferResult | null = null;
    void transmitter.sendFile('/docs/notes.pdf', ['s1'], 7, {}).then((r) => (result = r));
    await room.drive(500);
    room.emit('FILE_NACK', { fileId: 'file-1', studentId: 's1', missingChunks: [2] });
    await room.drive(400);
    expect(result!.success).toBe(false);
    expect(result!.error).toBe('Invalid WebRTC NACK chunk index: 2');
    expect(transmitter.getAllSessions()).toEqual([]);
  });
});

describe('FileTransmitter completion wait', () => {
  it.each([
    {
      what: 'heartbeating student, 60 s after its last heartbeat',
      size: 10 * 1_048_576,
      heartbeatAt: 50_000,
      failsAt: 110_000,
    },
    { what: 'silent student of a 400 MiB file', size: 400 * 1_048_576, heartbeatAt: null, failsAt: 130_000 },
    { what: 'silent student of a 10 MiB file', size: 10 * 1_048_576, heartbeatAt: null, failsAt: 60_000 },
  ])(
    'times out a $what',
    async ({ size, heartbeatAt, failsAt }) => {
      // The chunks themselves do not matter here: the source reads as empty bytes of any size.
      const room = new FakeClassroom({ s1: {}, s2: { completes: false } }, 0);
      room.sourceSize = size;
      room.checksums.push(
        async () => 'aaaaaaaa',
        async () => 'aaaaaaaa',
      );
      const transmitter = room.transmitter();
      let result: TransferResult | null = null;
      void transmitter.sendFile('/docs/big.bin', ['s1', 's2'], 7, {}, room.progress).then((r) => (result = r));
      while (!room.kinds().includes('FILE_TRANSMISSION_COMPLETE')) {
        for (let i = 0; i < 500; i += 1) await Promise.resolve();
        room.timers.advance(1);
      }
      const began = room.timers.now();
      if (heartbeatAt !== null) {
        await room.drive(heartbeatAt - 10);
        room.emit('FILE_NACK', { fileId: 'file-1', studentId: 's2', missingChunks: [] });
      }
      const elapsed = () => room.timers.now() - began;
      await room.drive(failsAt - elapsed() - 2_000);
      expect(result).toBeNull();
      await room.drive(2_100);
      expect(result!.success).toBe(true);
      expect(result!.failedStudents).toEqual({
        s2: { error: 'No completion response received after file transmission', errorCode: 'TIMEOUT' },
      });
    },
    20_000,
  );
});

describe('FileTransmitter failures and cancelling', () => {
  it('a closed channel fails its student alone; the others complete', async () => {
    const room = new FakeClassroom({ s1: {}, s2: { closesAtChunk: 1 }, s3: {} }, 4 * 16_384);
    const { result } = await send(room, ['s1', 's2', 's3'], 1_000);
    expect(result?.success).toBe(true);
    expect(result?.completedStudents.sort()).toEqual(['s1', 's3']);
    expect(result?.failedStudents).toEqual({
      s2: { error: 'File transfer DataChannel closed for s2', errorCode: 'NETWORK_ERROR' },
    });
    expect(room.received.get('s2')).toEqual([0]);
  });

  it('a channel that never opens fails its student alone; the send fails only when it was the last', async () => {
    const room = new FakeClassroom({ s1: {}, s2: { neverOpens: true } }, 2 * 16_384);
    const { result } = await send(room, ['s1', 's2'], 1_000);
    expect(result?.success).toBe(true);
    expect(result?.completedStudents).toEqual(['s1']);
    expect(result?.failedStudents).toEqual({
      s2: { error: 'File transfer DataChannel not open for s2', errorCode: 'NETWORK_ERROR' },
    });
    expect(room.received.has('s2')).toBe(false);

    const alone = new FakeClassroom({ s1: { neverOpens: true } }, 2 * 16_384);
    const { result: failed } = await send(alone, ['s1'], 1_000);
    expect(failed?.error).toBe('File transfer DataChannel not open for s1');
  });

  it('fails when every channel closes', async () => {
    const room = new FakeClassroom({ s1: { closesAtChunk: 1 } }, 4 * 16_384);
    const { result } = await send(room, ['s1'], 1_000);
    expect(result?.error).toBe('Failed to send WebRTC chunk 1 to all targets');
    expect(room.sent.find((m) => m.kind === 'FILE_CANCEL')?.body.reason).toBe('File transfer transport failed');
  });

  it('fails the whole transfer when the source changed, though students completed', async () => {
    const room = new FakeClassroom({ s1: {} });
    room.checksums.push(
      async () => '11111111',
      async () => '22222222',
    );
    const { result } = await send(room, ['s1'], 1_000);
    expect(result?.success).toBe(false);
    expect(result?.completedStudents).toEqual(['s1']);
    expect(result?.error).toBe('File was modified during transmission! Original: 11111111, Now: 22222222');
  });

  it('a cancel during preparation ends cancelled without FILE_METADATA', async () => {
    const room = new FakeClassroom({ s1: {} });
    room.checksums.push(() => new Promise(() => undefined));
    const transmitter = room.transmitter();
    let result: TransferResult | null = null;
    void transmitter.sendFile('/docs/notes.pdf', ['s1'], 7, {}).then((r) => (result = r));
    await room.drive(200);
    await transmitter.cancelFile('file-1', 'user_cancel');
    await room.drive(50);
    expect(result).toMatchObject({ success: false, cancelled: true, error: 'File transfer cancelled: user_cancel' });
    expect(room.kinds()).toEqual(['FILE_PREPARE', 'FILE_CANCEL']);
    expect(transmitter.getActiveSession('file-1')).toBeUndefined();
    await expect(transmitter.cancelFile('file-1', 'again')).rejects.toThrow('Session not found: file-1');
  });
});

describe('FileTransmitter with the native sender', () => {
  it('sends natively to a capable student and on the data channel to the rest, reporting the slower of the two', async () => {
    const room = new FakeClassroom({ s1: {}, s2: {} }, 3 * 16_384);
    const native = new FakeNativeSender(room, ['s2']);
    room.native = native;
    const { result } = await send(room, ['s1', 's2'], 3_000);
    expect(result, JSON.stringify(native.calls)).toMatchObject({ success: true });
    expect(result?.completedStudents.sort()).toEqual(['s1', 's2']);
    expect(native.calls).toEqual(['select:s2:native_webrtc_dc', 'create:s2', 'start:native-s2', 'remove:native-s2']);
    // The data channel carried the file to s1 only; its progress waited for the native side's.
    const transmit = room.events.flatMap((e) => (e.stage === 'transmitting' ? [e.transmitProgress] : []));
    const done = transmit.indexOf(100);
    expect(done).toBeGreaterThan(0);
    expect(transmit.slice(0, done)).toContain(10);
    expect(
      transmit.slice(0, done).every((p) => p !== undefined && p <= 10),
      JSON.stringify(transmit),
    ).toBe(true);
  });

  it("resends a native student's missing chunks through the native session", async () => {
    const room = new FakeClassroom({ s1: { completes: false }, s2: { completes: false } }, 5 * 16_384);
    room.native = new FakeNativeSender(room, ['s2'], 100);
    const native = room.native as FakeNativeSender;
    const transmitter = room.transmitter();
    void transmitter.sendFile('/docs/notes.pdf', ['s1', 's2'], 7, {}, room.progress);
    await room.drive(1_000);
    room.received.set('s1', []);
    room.emit('FILE_NACK', { fileId: 'file-1', studentId: 's1', missingChunks: [1] });
    room.emit('FILE_NACK', { fileId: 'file-1', studentId: 's2', missingChunks: [4, 2] });
    await room.drive(500);
    expect(room.received.get('s1')).toEqual([1]);
    expect(native.calls).toContain('retransmit:native-s2:4,2');
  });
});
