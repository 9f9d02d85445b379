// Replies of the native broadcast commands: camelCase keys gain snake_case copies, and the three record shapes the
// page relies on are checked. Pure functions; any thread.

export type QualityPreset = 'auto' | 'low' | 'medium' | 'high';
export const QUALITY_PRESETS: readonly QualityPreset[] = ['auto', 'low', 'medium', 'high'];

export interface BroadcastStats {
  session_id: string;
  encoder_instances: number;
  peer_count: number;
  frames_pushed: number;
  bytes_pushed: number;
  keyframes_requested: number;
  quality_preset: QualityPreset;
  [key: string]: unknown;
}

export interface BroadcastSummary {
  stats: BroadcastStats;
  track_mode: string;
  [key: string]: unknown;
}

export interface BroadcastPeerDiagnostics {
  peer_id: string;
  connection_state: string;
  ice_connection_state: string;
  signaling_state: string;
  remote_description_set: boolean;
  pending_remote_ice_count: number;
  total_remote_ice_candidates: number;
  local_candidate_count: number;
  remote_candidate_count: number;
  transport_bytes_sent: number;
  transport_bytes_received: number;
  outbound_rtp_bytes_sent: number;
  outbound_rtp_packets_sent: number;
  frames_attempted_to_write: number;
  frames_dropped_before_send_ready: number;
  [key: string]: unknown;
}

// "queuedByAdmission" -> "queued_by_admission"; "frame2Id" -> "frame2_id".
export function snakeCaseKey(key: string): string {
  return key.replace(/([a-z0-9])([A-Z])/g, '$1_$2').toLowerCase();
}

// Copies every object key under its snake_case form too, unless that key already exists; through lists and objects.
export function withSnakeCaseCopies<T = unknown>(value: unknown): T {
  if (Array.isArray(value)) return value.map((item) => withSnakeCaseCopies(item)) as T;
  if (value === null || typeof value !== 'object') return value as T;
  const source = value as Record<string, unknown>;
  const result: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(source)) result[key] = withSnakeCaseCopies(item);
  for (const [key, item] of Object.entries(source)) {
    const snake = snakeCaseKey(key);
    if (!(snake in result)) result[snake] = withSnakeCaseCopies(item);
  }
  return result as T;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);
const isNumber = (value: unknown): value is number => typeof value === 'number' && !Number.isNaN(value);

const STATS_NUMBERS = ['encoder_instances', 'peer_count', 'frames_pushed', 'bytes_pushed', 'keyframes_requested'];
const PEER_TEXTS = ['peer_id', 'connection_state', 'ice_connection_state', 'signaling_state'];
const PEER_NUMBERS = [
  'pending_remote_ice_count',
  'total_remote_ice_candidates',
  'local_candidate_count',
  'remote_candidate_count',
  'transport_bytes_sent',
  'transport_bytes_received',
  'outbound_rtp_bytes_sent',
  'outbound_rtp_packets_sent',
  'frames_attempted_to_write',
  'frames_dropped_before_send_ready',
];

function isStats(value: unknown): value is BroadcastStats {
  return (
    isRecord(value) &&
    typeof value.session_id === 'string' &&
    STATS_NUMBERS.every((key) => isNumber(value[key])) &&
    QUALITY_PRESETS.includes(value.quality_preset as QualityPreset)
  );
}

export function normalizeBroadcastStatsResult(reply: unknown): BroadcastStats {
  const stats = withSnakeCaseCopies(reply);
  if (!isStats(stats)) throw new Error('Invalid Orvel broadcast stats payload');
  return stats;
}

export function normalizeBroadcastSummaryResult(reply: unknown): BroadcastSummary {
  const summary = withSnakeCaseCopies(reply);
  if (!isRecord(summary) || typeof summary.track_mode !== 'string' || !('stats' in summary)) {
    throw new Error('Invalid Orvel broadcast summary payload');
  }
  return summary as BroadcastSummary;
}

export function normalizeBroadcastPeerDiagnosticsResult(reply: unknown): BroadcastPeerDiagnostics | null {
  if (reply === null || reply === undefined) return null;
  const diagnostics = withSnakeCaseCopies(reply);
  const valid =
    isRecord(diagnostics) &&
    PEER_TEXTS.every((key) => typeof diagnostics[key] === 'string') &&
    typeof diagnostics.remote_description_set === 'boolean' &&
    PEER_NUMBERS.every((key) => isNumber(diagnostics[key]));
  if (!valid) throw new Error('Invalid Orvel broadcast peer diagnostics payload');
  return diagnostics as BroadcastPeerDiagnostics;
}
