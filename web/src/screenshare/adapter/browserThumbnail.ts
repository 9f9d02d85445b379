// The thumbnail producer of a machine without the native capture: a browser display capture drawn into a canvas of
// the configured size and encoded as WebP at the configured rate. Page thread.

export interface BrowserThumbnailOptions {
  // A live stream to reuse (someone else's; it is not stopped), or null to ask for a display capture.
  stream: MediaStream | null;
  width: number;
  height: number;
  fps: number;
  quality: number;
  shouldDraw(): boolean;
  onFrame(webp: Uint8Array, width: number, height: number): void;
  // The stream's video track ended (the user stopped the capture).
  onEnded(): void;
}

export interface BrowserThumbnailCapture {
  stream: MediaStream;
  stop(stopTracks: boolean): void;
}

export async function startBrowserThumbnailCapture(options: BrowserThumbnailOptions): Promise<BrowserThumbnailCapture> {
  const stream =
    options.stream ??
    (await navigator.mediaDevices.getDisplayMedia({
      video: { width: { ideal: options.width }, height: { ideal: options.height }, frameRate: { ideal: options.fps } },
      audio: false,
    }));
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  video.srcObject = stream;
  await video.play();
  const canvas = document.createElement('canvas');
  canvas.width = options.width;
  canvas.height = options.height;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('Canvas 2D context unavailable');
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'high';
  const track = stream.getVideoTracks()[0];
  const ended = () => options.onEnded();
  track?.addEventListener('ended', ended);
  const interval = setInterval(
    () => {
      if (!options.shouldDraw()) return;
      context.drawImage(video, 0, 0, canvas.width, canvas.height);
      canvas.toBlob(
        (blob) => {
          if (!blob) return;
          void blob
            .arrayBuffer()
            .then((buffer) => options.onFrame(new Uint8Array(buffer), canvas.width, canvas.height));
        },
        'image/webp',
        options.quality,
      );
    },
    Math.max(1, Math.round(1000 / Math.max(options.fps, 0.001))),
  );
  return {
    stream,
    stop(stopTracks) {
      clearInterval(interval);
      track?.removeEventListener('ended', ended);
      video.pause();
      video.srcObject = null;
      if (stopTracks) for (const t of stream.getTracks()) t.stop();
    },
  };
}
