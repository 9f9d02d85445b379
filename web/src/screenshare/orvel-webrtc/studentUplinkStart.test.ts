import { afterEach, describe, expect, it, vi } from 'vitest';
import { OrvelWebRTCService, type OrvelWebRTCDeps } from './orvelWebRTCService';
import { flush, setup } from '../../testing/orvelWebRTCHarness';

afterEach(() => OrvelWebRTCService.resetInstance());

function student(overrides: Partial<OrvelWebRTCDeps> = {}, gate = true) {
  const adapter = {
    startThumbnails: vi.fn(async (_sessionId: string, _clientId: string, _profile: unknown) => true),
    stopThumbnails: vi.fn(async () => true),
    detach: vi.fn(),
    pause: () => false,
    resume: () => false,
    pauseForRealtime: vi.fn(async () => true),
    resumeAfterRealtime: vi.fn(async () => true),
  };
  const uplink = { start: vi.fn() };
  const s = setup({
    readNativeGate: async () => gate,
    thumbnailAdapter: adapter,
    surveillanceUplink: uplink,
    ...overrides,
  });
  return { s, adapter, uplink };
}

const PROFILE = { width: 854, height: 480, fps: 1, quality: 0.6 };

describe("a student's share start", () => {
  it('starts thumbnails in a session of its own and hands the teacher to the uplink', async () => {
    const { s, adapter, uplink } = student();
    s.room.clientIds = ['teacher-1', 'student-1'];
    await s.service.initialize('student-1', 7, false, 'webrtc_p2p');
    s.timers.advance(1_234);
    const now = s.timers.now();
    expect(await s.service.startScreenShare()).toBe(true);
    expect(adapter.startThumbnails).toHaveBeenCalledWith(`surveillance_student-1_${now}`, 'student-1', PROFILE);
    expect(uplink.start).toHaveBeenCalledWith('teacher-1', { thumbnailsStarted: true });
    // The native path shares no browser stream.
    expect(s.service.isScreenSharing()).toBe(true);
  });

  it.each([
    ['the adapter answers false', async () => false],
    ['the adapter throws', async () => Promise.reject(new Error('boom'))],
  ])('still resolves true and goes on to the uplink when %s', async (_case, start) => {
    const { s, adapter, uplink } = student();
    adapter.startThumbnails.mockImplementation(start);
    s.room.clientIds = ['teacher-1', 'student-1'];
    await s.service.initialize('student-1', 7, false, 'webrtc_p2p');
    expect(await s.service.startScreenShare()).toBe(true);
    expect(s.log.error).toHaveBeenCalledWith('[OrvelWebRTCService] Failed to start thumbnail mode', expect.anything());
    expect(uplink.start).toHaveBeenCalledWith('teacher-1', { thumbnailsStarted: false });
  });

  it('takes the client id the service socket is authenticated as', async () => {
    let transport: string | null = null;
    const { s, adapter } = student({ transportClientId: () => transport });
    s.room.clientIds = ['teacher-1'];
    await s.service.initialize('student-1', 7, false, 'webrtc_p2p');
    transport = 'student-9';
    await s.service.startScreenShare();
    expect(adapter.startThumbnails.mock.calls[0][1]).toBe('student-9');
    expect(s.service.getClientId()).toBe('student-9');
  });

  it('polls for a teacher every 500 ms and gives up after 10 looks', async () => {
    const { s, uplink } = student();
    await s.service.initialize('student-1', 7, false, 'webrtc_p2p');
    expect(await s.service.startScreenShare()).toBe(true);
    s.timers.advance(500 * 3);
    expect(uplink.start).not.toHaveBeenCalled();
    s.room.clientIds = ['teacher-1'];
    s.timers.advance(500);
    expect(uplink.start).toHaveBeenCalledTimes(1);

    const other = student();
    await other.s.service.initialize('student-1', 7, false, 'webrtc_p2p');
    await other.s.service.startScreenShare();
    other.s.timers.advance(500 * 20);
    expect(other.uplink.start).not.toHaveBeenCalled();
    expect(other.s.log.warn).toHaveBeenCalledWith(
      '[OrvelWebRTCService] Teacher not found after',
      10,
      'retries, giving up',
    );
  });

  it('ends its teacher poll when the share stops, and the stop stops the thumbnails through the adapter', async () => {
    const { s, adapter, uplink } = student();
    await s.service.initialize('student-1', 7, false, 'webrtc_p2p');
    await s.service.startScreenShare();
    await s.service.stopScreenShare();
    await flush();
    expect(adapter.stopThumbnails).toHaveBeenCalledTimes(1);
    s.room.clientIds = ['teacher-1'];
    s.timers.advance(500 * 10);
    expect(uplink.start).not.toHaveBeenCalled();
  });

  it('refuses to start before initialisation', async () => {
    const { s, adapter } = student();
    await expect(s.service.startScreenShare()).rejects.toThrow('OrvelWebRTCService not initialized');
    expect(adapter.startThumbnails).not.toHaveBeenCalled();
  });
});
