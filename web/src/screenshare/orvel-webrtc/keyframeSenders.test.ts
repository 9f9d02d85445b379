import { describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { NativeKeyframeController } from '../native-broadcast/browserFrameProducer';
import { openSendVideoSenders } from './keyframeSenders';
import type { PeerConnectionLike } from './pathTables';

// A sender as the page's RTCRtpSender behaves: parameters carry the degradation preference; `generateKeyFrame`
// only where the browser has it.
function sender(kind: string, options: { generate?: boolean; preference?: string; failing?: boolean } = {}) {
  let parameters: Record<string, unknown> = { degradationPreference: options.preference, encodings: [{}] };
  const preferences: unknown[] = [];
  const s = {
    track: { kind },
    preferences,
    generateKeyFrame: options.generate
      ? vi.fn(async () => {
          if (options.failing) throw new Error('encoder gone');
        })
      : undefined,
    getParameters: () => ({ ...parameters }),
    setParameters: vi.fn(async (next: Record<string, unknown>) => {
      preferences.push(next.degradationPreference);
      parameters = next;
    }),
  };
  return s;
}

function connection(state: string, senders: ReturnType<typeof sender>[]): PeerConnectionLike {
  return {
    connectionState: state,
    iceConnectionState: 'connected',
    signalingState: 'stable',
    close: () => undefined,
    addEventListener: () => undefined,
    getSenders: () => senders,
  };
}

describe('keyframes for all peers with the native road off', () => {
  it('asks every open send connection’s video sender, and only those', async () => {
    const generating = sender('video', { generate: true });
    const flipping = sender('video');
    const keepingResolution = sender('video', { preference: 'maintain-resolution' });
    const failing = sender('video', { generate: true, failing: true });
    const audio = sender('audio', { generate: true });
    const closed = sender('video', { generate: true });
    const failed = sender('video', { generate: true });
    const receiving = sender('video', { generate: true });
    const table = new Map<string, PeerConnectionLike>([
      ['send-s1', connection('connected', [audio, generating])],
      ['send-s2', connection('connecting', [flipping, keepingResolution])],
      ['send-s3', connection('connected', [failing])],
      ['send-s4', connection('closed', [closed])],
      ['send-s5', connection('failed', [failed])],
      ['recv-t1', connection('connected', [receiving])],
    ]);
    const requestKeyframe = vi.fn(async () => undefined);
    const info = vi.spyOn(console, 'info').mockImplementation(() => undefined);
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    const controller = new NativeKeyframeController({
      timers: new FakeTimers(),
      nativeEnabled: () => false,
      sessionId: () => '4821',
      requestKeyframe,
      producer: { framesPushed: 0, forceKeyframe: vi.fn() },
      browserVideoSenders: () => openSendVideoSenders(table),
    });

    await controller.requestKeyframeForAllPeers('unfreeze');

    expect(generating.generateKeyFrame).toHaveBeenCalledTimes(1);
    expect(failing.generateKeyFrame).toHaveBeenCalledTimes(1);
    // Without keyframe generation the preference is flipped and put back.
    expect(flipping.preferences).toEqual(['maintain-resolution', 'balanced']);
    expect(keepingResolution.preferences).toEqual(['maintain-framerate', 'maintain-resolution']);
    for (const untouched of [audio, closed, failed, receiving]) {
      expect(untouched.generateKeyFrame).not.toHaveBeenCalled();
      expect(untouched.setParameters).not.toHaveBeenCalled();
    }
    expect(requestKeyframe).not.toHaveBeenCalled();
    expect(info).toHaveBeenCalledWith('[OrvelWebRTCService] Keyframe forced: 3/4', { reason: 'unfreeze' });
    vi.restoreAllMocks();
  });
});
