// Timing of the teacher's monitoring service, in milliseconds unless named otherwise.
export const ACTIVE_STREAMS_GRACE_MS = 350;
export const REALTIME_OVERRIDE_CONFIRM_RECENCY_MS = 5_000;
export const REALTIME_OVERRIDE_RELEASE_PENDING_TIMEOUT_MS = 15_000;
export const SURVEILLANCE_RETURN_GRACE_MS = 1_800;
export const SURVEILLANCE_STEADY_STATE_RENDER_DELAY_MS = 250;
export const RETAINED_VALID_SNAPSHOT_GRACE_MS = 1_800;
export const RETAINED_VALID_SNAPSHOT_HARD_CAP_MS = 5_000;
export const CURRENT_EPOCH_RECEIPT_RECOLLECTION_TIMEOUT_MS = 5_000;
export const DELIVERY_LATENCY_HIGH_MS = 2_000;
export const DELIVERY_LATENCY_LOG_INTERVAL_MS = 5_000;
export const STEADY_STATE_FRESH_RECEIPTS = 2;

// Thumbnail quality modes: how many tiles share the students' picture budget.
export const MIN_THUMBNAIL_TILE_COUNT = 2;
export const PREFERENCE_TILE_COUNTS = { high: 2, normal: 12, low: 16 } as const;
