// How the global screen-share manager reconciles its active streams: the duplicate-family suppression while the grid
// shows thumbnails, the merge of the room's list with the current one, and the merge of two entries of one student.
// Pure functions; any thread.
import type { ActiveStreamRecord } from '../manager/activeStreams';
import {
  baselineFamily,
  DC_THUMBNAIL_SOURCE,
  familyOf,
  hasFamilyMismatch,
  hasScope,
  runtimeFamily,
  sameStudentSession,
  sessionKeyOf,
  startedAtOf,
} from './streamFamilies';

const MANAGER_TAG = '[GlobalScreenShareManager]';

function suppressionScore(entry: ActiveStreamRecord): number {
  let score = 0;
  if (entry.authoritativeSource === DC_THUMBNAIL_SOURCE) score += 128;
  if (runtimeFamily(entry) !== null) score += 96;
  if (entry.contractSessionId) score += 16;
  if (entry.activeLaneId) score += 16;
  if (entry.baselineAuthorityKey) score += 16;
  const runtime = runtimeFamily(entry);
  const baseline = baselineFamily(entry);
  if (runtime !== null) score += 48;
  if (baseline !== null) score += 24;
  if (runtime !== null && baseline !== null) score += runtime === baseline ? 160 : -512;
  if (entry.stream) score += 8;
  if (entry.authoritativeSource === 'fallback') score += 2;
  const started = startedAtOf(entry);
  if (Number.isFinite(started)) score += Math.floor(started / 1000);
  return score;
}

/**
 * While the grid shows thumbnails, a student seen both as a thumbnail and as a realtime stream keeps one thumbnail
 * entry: mismatched entries are dropped, the best thumbnail entry stays and the realtime family is retired. Outside
 * thumbnail monitoring nothing is removed.
 */
export function suppressDuplicateFamilies(
  list: ActiveStreamRecord[],
  thumbnailMonitoring: boolean,
  log: Pick<Console, 'warn'> = console,
): ActiveStreamRecord[] {
  if (!thumbnailMonitoring) return list;
  const dropped = new Set<ActiveStreamRecord>();
  const byClient = new Map<string, ActiveStreamRecord[]>();
  for (const entry of list) {
    if (familyOf(entry) === null || (sessionKeyOf(entry) === null && !hasScope(entry))) continue;
    byClient.set(entry.clientId, [...(byClient.get(entry.clientId) ?? []), entry]);
  }
  for (const [clientId, entries] of byClient) {
    if (entries.length < 2) continue;
    const families = new Set(entries.map(familyOf));
    if (!families.has('thumbnail') || !families.has('realtime')) continue;
    for (const entry of entries) {
      if (!hasFamilyMismatch(entry)) continue;
      dropped.add(entry);
      log.warn(`${MANAGER_TAG} BASELINE_RUNTIME_FAMILY_MISMATCH_REJECTED`, {
        clientId,
        sessionKey: sessionKeyOf(entry),
        source: entry.authoritativeSource ?? null,
      });
    }
    const thumbnails = entries.filter((e) => !dropped.has(e) && familyOf(e) === 'thumbnail');
    if (thumbnails.length === 0) continue;
    const best = thumbnails.reduce((a, b) => (suppressionScore(b) > suppressionScore(a) ? b : a));
    for (const entry of entries) if (entry !== best) dropped.add(entry);
  }
  return dropped.size === 0 ? list : list.filter((entry) => !dropped.has(entry));
}

const FALLBACK_FIELDS = ['stream', 'sessionId', 'h264ReceiverSessionId', 'networkMode', 'clientProfile'] as const;

/** A newer entry over an older one of the same student: what the newer lacks comes from the older. */
export function mergeEntries(newer: ActiveStreamRecord, older: ActiveStreamRecord): ActiveStreamRecord {
  const merged: ActiveStreamRecord = { ...newer };
  for (const field of FALLBACK_FIELDS) {
    if (merged[field] === undefined || merged[field] === null || merged[field] === '')
      merged[field] = older[field] as never;
  }
  const source = merged.authoritativeSource;
  if ((!source || source === 'none') && older.authoritativeSource && older.authoritativeSource !== 'none')
    merged.authoritativeSource = older.authoritativeSource;
  return merged;
}

const ROOM_FIELDS = ['clientProfile', 'srtpKey', 'multicastIp', 'multicastPort'] as const;

/**
 * The room's active streams over the current list: the newest entry per student that passes the profile filter;
 * an entry matching a current one keeps the current fields with the room's profile, SRTP and multicast fields (and a
 * native direct mode stays); current direct entries with a stream or a thumbnail source that the room no longer
 * lists are kept.
 */
export function mergeRoomActiveStreams(
  room: ActiveStreamRecord[],
  current: ActiveStreamRecord[],
  keep: (entry: ActiveStreamRecord) => boolean = () => true,
): ActiveStreamRecord[] {
  const newest = new Map<string, ActiveStreamRecord>();
  for (const entry of room) {
    const kept = newest.get(entry.clientId);
    if (!kept || startedAtOf(entry) >= startedAtOf(kept)) newest.set(entry.clientId, entry);
  }
  const merged: ActiveStreamRecord[] = [];
  for (const entry of newest.values()) {
    if (!keep(entry)) continue;
    const match = current.find((c) => sameStudentSession(c, entry));
    if (!match) {
      merged.push(entry);
      continue;
    }
    const next: ActiveStreamRecord = { ...match };
    for (const field of ROOM_FIELDS)
      if (entry[field] !== undefined && entry[field] !== null) next[field] = entry[field] as never;
    if (match.networkMode !== 'webrtc_p2p_native_direct' && entry.networkMode) next.networkMode = entry.networkMode;
    merged.push(next);
  }
  for (const entry of current) {
    if (merged.some((m) => m.clientId === entry.clientId)) continue;
    if (entry.networkMode === 'webrtc_p2p' && (entry.stream || entry.authoritativeSource === DC_THUMBNAIL_SOURCE))
      merged.push(entry);
  }
  return merged;
}
