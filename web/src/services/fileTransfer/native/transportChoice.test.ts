import { describe, expect, it, vi } from 'vitest';
import { FALLBACK_UNCONFIRMED, chooseTransports, type TransportNegotiator } from './transportChoice';
import type { TransportMode } from './signalingBridge';

interface Student {
  capable?: boolean;
  /** Modes this student accepts; a list per call in turn when given as a list of lists. */
  accepts?: TransportMode[] | TransportMode[][];
}

function negotiator(students: Record<string, Student>, available = true) {
  const selects: string[] = [];
  const calls = new Map<string, number>();
  const native: TransportNegotiator = {
    isSupportedSenderPlatform: () => available,
    probeReceiverCapability: async ({ studentId }) => {
      if (studentId === 'broken') throw new Error('probe failed');
      return students[studentId]?.capable === true;
    },
    selectReceiverTransport: async ({ studentId, transportMode }) => {
      selects.push(`${studentId}:${transportMode}`);
      const n = calls.get(studentId) ?? 0;
      calls.set(studentId, n + 1);
      const accepts = students[studentId]?.accepts ?? [];
      const now = Array.isArray(accepts[0]) ? ((accepts as TransportMode[][])[n] ?? []) : (accepts as TransportMode[]);
      return now.includes(transportMode);
    },
  };
  return { native, selects };
}

const file = { roomId: 7, teacherId: 'teacher-1', fileId: 'f-1' };

describe('choosing the transport per student', () => {
  it.each([
    [
      'a capable student that agrees goes native, a desktop student stays on the data channel',
      { a: { capable: true, accepts: ['native_webrtc_dc'] }, b: {} },
      { a: 'native_webrtc_dc', b: 'webrtc_dc' },
      'webrtc_dc',
    ],
    [
      'every target native makes the session native',
      { a: { capable: true, accepts: ['native_webrtc_dc'] } },
      { a: 'native_webrtc_dc' },
      'native_webrtc_dc',
    ],
    [
      'a refused native select falls back to the data channel',
      { a: { capable: true, accepts: ['webrtc_dc'] }, b: { capable: true, accepts: ['native_webrtc_dc'] } },
      { a: 'webrtc_dc', b: 'native_webrtc_dc' },
      'webrtc_dc',
    ],
    ['a failed probe counts as not capable', { broken: {} }, { broken: 'webrtc_dc' }, 'webrtc_dc'],
  ] as const)('%s', async (_what, students, modes, mode) => {
    const log = { log: vi.fn(), warn: vi.fn() };
    const { native } = negotiator(students as Record<string, Student>);
    const choice = await chooseTransports(native, file, Object.keys(students), log);
    expect(Object.fromEntries(choice.modes)).toEqual(modes);
    expect(choice.mode).toBe(mode);
  });

  it('logs the fallback of a refused native select', async () => {
    const log = { log: vi.fn(), warn: vi.fn() };
    const { native } = negotiator({ a: { capable: true, accepts: ['webrtc_dc'] } });
    await chooseTransports(native, file, ['a'], log);
    expect(log.warn).toHaveBeenCalledWith(
      '[FileTransmitter] Native transport selection failed; using JS WebRTC for student',
      'a',
    );
  });

  it('an undecided student puts every target on the data channel once the capable ones confirm', async () => {
    const { native, selects } = negotiator({
      a: { capable: true, accepts: [['native_webrtc_dc'], ['webrtc_dc']] },
      // Refuses both at first, confirms the data channel when asked again.
      b: { capable: true, accepts: [[], [], ['webrtc_dc']] },
      c: {},
    });
    const choice = await chooseTransports(native, file, ['a', 'b', 'c'], { log: vi.fn(), warn: vi.fn() });
    expect(Object.fromEntries(choice.modes)).toEqual({ a: 'webrtc_dc', b: 'webrtc_dc', c: 'webrtc_dc' });
    expect(choice.mode).toBe('webrtc_dc');
    expect(selects).toEqual(['a:native_webrtc_dc', 'b:native_webrtc_dc', 'b:webrtc_dc', 'a:webrtc_dc', 'b:webrtc_dc']);
  });

  it('fails when a capable student does not confirm the data channel after an undecided one', async () => {
    const { native } = negotiator({
      a: { capable: true, accepts: [['native_webrtc_dc'], []] },
      b: { capable: true, accepts: [] },
    });
    await expect(chooseTransports(native, file, ['a', 'b'], { log: vi.fn(), warn: vi.fn() })).rejects.toThrow(
      FALLBACK_UNCONFIRMED,
    );
  });

  it('without the native sender nobody is asked', async () => {
    const { native, selects } = negotiator({ a: { capable: true, accepts: ['native_webrtc_dc'] } }, false);
    const probe = vi.spyOn(native, 'probeReceiverCapability');
    const choice = await chooseTransports(native, file, ['a'], { log: vi.fn(), warn: vi.fn() });
    expect(choice.mode).toBe('webrtc_dc');
    expect(probe).not.toHaveBeenCalled();
    expect(selects).toEqual([]);
  });
});
