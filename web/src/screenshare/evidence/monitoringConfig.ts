// `MonitoringConfig`: how the teacher's monitoring screens receive student pictures. The thumbnail quality and
// interval shrink as more students are watched at once; one student alone is watched as realtime video.

export interface ThumbnailQuality {
  maxCount: number; // Infinity for the last row
  width: number;
  height: number;
  quality: number;
  intervalMs: number;
  bitrate: number;
  scale: number;
  fps: number;
  keyframeOnly: boolean;
}

export interface RealtimeQualityProfile {
  width: number;
  height: number;
  fps: number;
  bitrate: number;
  captureWidth: number;
  captureHeight: number;
  senderScaleDown: number;
}

export interface RealtimeUplinkCapability {
  supported: boolean;
  fallbackMode: 'legacy-webrtc-sender' | 'webrtc-sender';
  transportOwnership: 'native-uplink-peer' | 'webrtc-sender';
}

const QUALITY_THRESHOLDS: readonly ThumbnailQuality[] = [
  {
    maxCount: 1,
    width: 1280,
    height: 720,
    quality: 0.85,
    intervalMs: 33,
    bitrate: 1_500_000,
    scale: 1,
    fps: 30,
    keyframeOnly: false,
  },
  {
    maxCount: 4,
    width: 854,
    height: 480,
    quality: 0.8,
    intervalMs: 333,
    bitrate: 200_000,
    scale: 1,
    fps: 3,
    keyframeOnly: true,
  },
  {
    maxCount: 10,
    width: 640,
    height: 360,
    quality: 0.78,
    intervalMs: 500,
    bitrate: 150_000,
    scale: 1,
    fps: 2,
    keyframeOnly: true,
  },
  {
    maxCount: 20,
    width: 480,
    height: 270,
    quality: 0.75,
    intervalMs: 1000,
    bitrate: 100_000,
    scale: 1,
    fps: 1,
    keyframeOnly: true,
  },
  {
    maxCount: Infinity,
    width: 426,
    height: 240,
    quality: 0.72,
    intervalMs: 1000,
    bitrate: 80_000,
    scale: 1,
    fps: 1,
    keyframeOnly: true,
  },
];

const SURVEILLANCE_THUMBNAIL_MAX_PACKET_BYTES = 24_576;
const SURVEILLANCE_THUMBNAIL_PACKET_OVERHEAD_BYTES = 1_024;

// The row for this many watched students: the first whose limit is not below the count.
function thumbnailQualityFor(studentCount: number): ThumbnailQuality {
  const count = Number.isFinite(studentCount) ? Math.max(0, studentCount) : 0;
  return QUALITY_THRESHOLDS.find((row) => row.maxCount >= count) ?? QUALITY_THRESHOLDS[QUALITY_THRESHOLDS.length - 1];
}

// The desktop shell ("orvel") owns a native uplink peer for realtime video; other platforms send through the
// browser's own sender.
function realtimeUplinkCapability(platform: string): RealtimeUplinkCapability {
  return platform === 'orvel'
    ? { supported: true, fallbackMode: 'legacy-webrtc-sender', transportOwnership: 'native-uplink-peer' }
    : { supported: false, fallbackMode: 'webrtc-sender', transportOwnership: 'webrtc-sender' };
}

// The largest image a thumbnail packet may carry.
const thumbnailPayloadLimitBytes = (): number =>
  SURVEILLANCE_THUMBNAIL_MAX_PACKET_BYTES - SURVEILLANCE_THUMBNAIL_PACKET_OVERHEAD_BYTES;

// The monitoring configuration: its constants, profiles and the choices made from them.
export const MonitoringConfig = {
  QUALITY_THRESHOLDS,
  DEFAULT_WIDTH: 1600,
  DEFAULT_HEIGHT: 900,
  DEFAULT_QUALITY: 0.85,
  DEFAULT_INTERVAL_MS: 333,
  PREFERRED_FORMAT: 'image/webp',
  FALLBACK_FORMAT: 'image/jpeg',
  SHARPEN_ENABLED: true,
  SHARPEN_AMOUNT: 0.5,
  SHARPEN_MIN_WIDTH: 1024,
  MONITORING_PORT: 4999,
  MTU_SIZE: 1542,
  IP_HEADER_SIZE: 20,
  UDP_HEADER_SIZE: 8,
  MIN_DISCONNECT_TIMEOUT_MS: 8000,
  DISCONNECT_FRAME_COUNT: 15,
  SURVEILLANCE_THUMBNAIL_MAX_PACKET_BYTES,
  SURVEILLANCE_THUMBNAIL_PACKET_OVERHEAD_BYTES,
  REALTIME_QUALITY: {
    width: 1280,
    height: 720,
    fps: 30,
    bitrate: 1_500_000,
    captureWidth: 1920,
    captureHeight: 1080,
    senderScaleDown: 1,
  } satisfies RealtimeQualityProfile,
  // What the desktop shell's native thumbnail path sends.
  NATIVE_STUDENT_THUMBNAIL: {
    maxCount: 8,
    width: 854,
    height: 480,
    quality: 0.6,
    intervalMs: 1000,
    bitrate: 200_000,
    scale: 1,
    fps: 1,
    keyframeOnly: true,
  } satisfies ThumbnailQuality,
  thumbnailQualityFor,
  realtimeUplinkCapability,
  thumbnailPayloadLimitBytes,
} as const;
