// The video element as the receivers drive it, the pool that keeps one element per receiver key across a quick
// remount, and the safe detach that lets a remount within 2 s keep the element's stream. Page thread.
import type { Timers } from '../../services/http/timers';

export interface TrackLike {
  id: string;
  kind?: string;
  readyState?: string;
  muted?: boolean;
  enabled?: boolean;
  addEventListener?(type: string, listener: () => void): void;
  removeEventListener?(type: string, listener: () => void): void;
}

export interface StreamLike {
  id: string;
  getVideoTracks?(): TrackLike[];
  getTracks?(): TrackLike[];
}

export interface VideoSurface {
  srcObject: unknown;
  muted: boolean;
  autoplay: boolean;
  playsInline: boolean;
  videoWidth: number;
  videoHeight: number;
  currentTime: number;
  error?: unknown;
  style: { visibility?: string };
  play(): Promise<void> | void;
  pause(): void;
  addEventListener(type: string, listener: () => void): void;
  removeEventListener(type: string, listener: () => void): void;
}

export const DETACH_DELAY_MS = 2_000;

export function firstVideoTrack(stream: StreamLike | null | undefined): TrackLike | null {
  if (!stream) return null;
  const video = stream.getVideoTracks?.() ?? (stream.getTracks?.() ?? []).filter((t) => t.kind === 'video');
  return video[0] ?? null;
}

/** The identity of what is attached: the stream and its first video track. */
export const attachmentKey = (stream: StreamLike) => `${stream.id}:${firstVideoTrack(stream)?.id ?? 'no-track'}`;

/** A frame is shown when the element has a picture size or has advanced. */
export const frameShown = (video: VideoSurface) => video.videoWidth > 0 || video.currentTime > 0;

export const trackPlayable = (track: TrackLike | null) => Boolean(track && track.readyState === 'live' && !track.muted);

export function attachStream(video: VideoSurface, stream: StreamLike): void {
  video.muted = true;
  video.autoplay = true;
  video.playsInline = true;
  video.srcObject = stream;
  video.style.visibility = 'visible';
  const track = firstVideoTrack(stream);
  if (track) track.enabled = true;
}

/** Delayed detaches by key; a new schedule for a key replaces the old one. */
export class DetachScheduler {
  private readonly pending = new Map<string, unknown>();

  constructor(private readonly timers: Timers) {}

  schedule(key: string, callback: () => void, delayMs = DETACH_DELAY_MS): void {
    this.cancel(key);
    this.pending.set(
      key,
      this.timers.setTimeout(() => {
        this.pending.delete(key);
        callback();
      }, delayMs),
    );
  }

  cancel(key: string): boolean {
    const timer = this.pending.get(key);
    if (timer === undefined) return false;
    this.timers.clearTimeout(timer);
    this.pending.delete(key);
    return true;
  }
}

/** One element per receiver key, so that a remount finds the element (and its stream) it left. */
export class VideoElementPool<T extends VideoSurface> {
  private readonly elements = new Map<string, T>();

  constructor(private readonly create: () => T) {}

  acquire(key: string): T {
    let element = this.elements.get(key);
    if (!element) {
      element = this.create();
      this.elements.set(key, element);
    }
    return element;
  }

  release(key: string, element: T): void {
    if (this.elements.get(key) === element) this.elements.delete(key);
  }
}
