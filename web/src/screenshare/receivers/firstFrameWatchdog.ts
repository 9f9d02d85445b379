// The screen receiver's session key and its first-frame watchdog: 10 s after the shown stream (or its error state)
// changes, a receiver that has drawn nothing for this client and stream records one warning naming why. Time is
// injected; page thread.
import type { Timers } from '../../services/http/timers';
import type { StreamLike } from '../manager/activeStreams';

export const FIRST_FRAME_TIMEOUT_MS = 10_000;
export const DEFAULT_NETWORK_MODE = 'webrtc_p2p';
const WEBRTC_MODES = new Set(['webrtc_p2p', 'webrtc_p2p_native_direct']);

export const REALTIME_FAILED_CODE = 'ORVEL_REALTIME_RECEIVE_FAILED_OVER_10S';
export const RECEIVER_FAILED_CODE = 'RECEIVER_FAILED_OVER_10S';

/**
 * The receive session's key: bound to the multicast group when the shell is there to join it, else the client id
 * alone.
 */
export function receiverSessionKey(
  record: { clientId: string; multicastIp?: string | null; multicastPort?: number | null },
  shellPresent: boolean,
): string {
  const { clientId, multicastIp, multicastPort } = record;
  if (shellPresent && multicastIp && multicastPort) return `receiver_${clientId}_${multicastIp}_${multicastPort}`;
  return clientId;
}

export interface StreamState {
  hasStream: boolean;
  active: boolean | null;
  videoTracks: number;
  mutedVideoTracks: number;
}

export function streamState(stream: StreamLike | null | undefined): StreamState {
  const tracks = stream?.getVideoTracks?.() ?? (stream?.getTracks?.() ?? []).filter((t) => t.kind === 'video');
  return {
    hasStream: !!stream,
    active: stream ? (stream.active ?? null) : null,
    videoTracks: tracks.length,
    mutedVideoTracks: tracks.filter((t) => t.muted === true).length,
  };
}

export interface WatchdogWarning {
  code: string;
  cause: string;
  receiverMode: 'high-quality' | 'thumbnail';
  timeoutMs: number;
  networkMode: string;
  streamState: StreamState;
}

/** The warning a receiver without a first frame records, from what it holds when the time-out runs out. */
export function watchdogWarning(input: {
  networkMode?: string | null;
  stream: StreamLike | null | undefined;
  error: boolean;
  live: boolean;
}): WatchdogWarning {
  const networkMode = input.networkMode || DEFAULT_NETWORK_MODE;
  const state = streamState(input.stream);
  let code: string;
  let cause: string;
  if (WEBRTC_MODES.has(networkMode)) {
    code = REALTIME_FAILED_CODE;
    if (!state.hasStream) cause = 'webrtc_stream_missing';
    else if (state.videoTracks === 0) cause = 'video_track_missing';
    else if (state.mutedVideoTracks === state.videoTracks) cause = 'video_track_muted_no_media';
    else if (input.error) cause = 'receiver_error';
    else cause = 'first_frame_not_rendered';
  } else {
    code = RECEIVER_FAILED_CODE;
    cause = input.error ? 'receiver_error' : 'first_frame_not_received';
  }
  return {
    code,
    cause,
    receiverMode: input.live ? 'high-quality' : 'thumbnail',
    timeoutMs: FIRST_FRAME_TIMEOUT_MS,
    networkMode,
    streamState: state,
  };
}

export interface WatchdogInput {
  clientId: string;
  stream: StreamLike | null | undefined;
  error: boolean;
  networkMode?: string | null;
  live: boolean;
}

/**
 * One receiver's watchdog. `watch` re-arms it whenever the stream or the error state changed; `firstFrame` marks the
 * current client and stream as drawn, which silences it until the stream changes again.
 */
export class FirstFrameWatchdog {
  private timer: unknown = null;
  private armedFor: string | null = null;
  private input: WatchdogInput | null = null;
  private readonly rendered = new Set<string>();

  constructor(private readonly deps: { timers: Timers; record(clientId: string, warning: WatchdogWarning): void }) {}

  private static keyOf(input: Pick<WatchdogInput, 'clientId' | 'stream'>): string {
    return `${input.clientId}\u0000${input.stream?.id ?? ''}`;
  }

  watch(input: WatchdogInput): void {
    this.input = input;
    const armKey = `${FirstFrameWatchdog.keyOf(input)}\u0000${input.error ? 'error' : ''}`;
    if (armKey === this.armedFor) return;
    this.armedFor = armKey;
    this.cancel();
    this.timer = this.deps.timers.setTimeout(() => {
      this.timer = null;
      const current = this.input;
      if (!current || this.rendered.has(FirstFrameWatchdog.keyOf(current))) return;
      this.deps.record(current.clientId, watchdogWarning(current));
    }, FIRST_FRAME_TIMEOUT_MS);
  }

  firstFrame(): void {
    if (this.input) this.rendered.add(FirstFrameWatchdog.keyOf(this.input));
  }

  private cancel(): void {
    if (this.timer !== null) this.deps.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  dispose(): void {
    this.cancel();
    this.armedFor = null;
    this.input = null;
  }
}
