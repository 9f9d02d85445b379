// What kind of picture an active-stream entry stands for: its identity (student, contract session, active lane), its
// runtime family (from the receiver session key) and its baseline family (from the source). A thumbnail entry comes
// over the data lane; a realtime entry is a video stream. Pure functions; any thread.
import type { ActiveStreamRecord, StreamLike } from '../manager/activeStreams';

export type StreamFamily = 'realtime' | 'thumbnail';

export const DC_THUMBNAIL_SOURCE = 'dc-thumbnail';

const text = (value: unknown): string | null => (typeof value === 'string' && value ? value : null);

export function entryIdentity(entry: ActiveStreamRecord): string {
  return [
    entry.clientId,
    text(entry.contractSessionId) ?? 'no-contract-session',
    text(entry.activeLaneId) ?? 'no-active-lane',
  ].join('|');
}

export const sessionKeyOf = (entry: ActiveStreamRecord): string | null =>
  text(entry.h264ReceiverSessionId) ?? text(entry.sessionId);

export function runtimeFamily(entry: ActiveStreamRecord): StreamFamily | null {
  const key = sessionKeyOf(entry);
  if (!key) return null;
  if (key.startsWith('recv-rt-')) return 'realtime';
  if (key.startsWith('recv-')) return 'thumbnail';
  return null;
}

export function baselineFamily(entry: ActiveStreamRecord): StreamFamily | null {
  const source = text(entry.authoritativeSource);
  if (source === DC_THUMBNAIL_SOURCE) return 'thumbnail';
  if (source === 'remoteStreams' || source === 'fallback') return 'realtime';
  if (entry.networkMode === 'webrtc_p2p' || entry.stream) return 'realtime';
  return null;
}

export const familyOf = (entry: ActiveStreamRecord): StreamFamily | null =>
  runtimeFamily(entry) ?? baselineFamily(entry);

export function hasFamilyMismatch(entry: ActiveStreamRecord): boolean {
  const runtime = runtimeFamily(entry);
  const baseline = baselineFamily(entry);
  return runtime !== null && baseline !== null && runtime !== baseline;
}

export const hasScope = (entry: ActiveStreamRecord): boolean =>
  text(entry.contractSessionId) !== null || text(entry.activeLaneId) !== null;

/** The same student session: same student and, where both carry scope fields, the same contract or lane. */
export function sameStudentSession(a: ActiveStreamRecord, b: ActiveStreamRecord): boolean {
  if (a.clientId !== b.clientId) return false;
  if (!hasScope(a) || !hasScope(b)) return true;
  const contractA = text(a.contractSessionId);
  const laneA = text(a.activeLaneId);
  return (
    (contractA !== null && contractA === text(b.contractSessionId)) ||
    (laneA !== null && laneA === text(b.activeLaneId))
  );
}

export function hasLiveVideoTrack(stream: StreamLike | null | undefined): boolean {
  if (!stream) return false;
  try {
    const tracks =
      typeof stream.getVideoTracks === 'function'
        ? stream.getVideoTracks()
        : typeof stream.getTracks === 'function'
          ? stream.getTracks().filter((track) => track.kind === 'video')
          : [];
    return tracks.some((track) => track.readyState === 'live');
  } catch {
    return false;
  }
}

export const startedAtOf = (entry: ActiveStreamRecord): number =>
  typeof entry.startedAt === 'number' && Number.isFinite(entry.startedAt) ? entry.startedAt : -Infinity;
