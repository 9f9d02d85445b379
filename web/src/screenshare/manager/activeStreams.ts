// Active-stream records as the manager keeps them: parsing of the service's entries, the stream identity, the
// comparison signatures, the profile filter, the merge with current records and the differences reported to
// stream-change listeners. Pure functions; any thread.

export type ClientType = 'teacher' | 'student' | 'whiteboard';
export type UserType = 'teacher' | 'student' | null;

export interface ClientProfile {
  type?: ClientType | string;
  userName?: string;
  studentNumber?: unknown;
  studentGrade?: unknown;
  studentClass?: unknown;
  schoolName?: string;
  avatarSource?: unknown;
}

export interface TrackLike {
  id: string;
  kind?: string;
  readyState?: string;
  muted?: boolean;
  enabled?: boolean;
}

export interface StreamLike {
  id: string;
  active?: boolean;
  getVideoTracks?(): TrackLike[];
  getTracks?(): TrackLike[];
}

export interface ActiveStreamRecord {
  clientId: string;
  sessionId?: string | null;
  h264ReceiverSessionId?: string | null;
  startedAt?: number | null;
  networkMode?: string | null;
  authoritativeSource?: string | null;
  multicastIp?: string | null;
  multicastPort?: number | null;
  srtpKey?: string | null;
  stream?: StreamLike | null;
  clientProfile?: ClientProfile | null;
  contractSessionId?: string | null;
  activeLaneId?: string | null;
  baselineAuthorityKey?: string | null;
  [field: string]: unknown;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function timeOf(value: unknown): number | null {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof value === 'string' && value) {
    const parsed = Date.parse(value);
    if (Number.isFinite(parsed)) return parsed;
    const numeric = Number(value);
    if (Number.isFinite(numeric)) return numeric;
  }
  return null;
}

/** One entry of a notification's list; entries without a client id are dropped. */
export function parseActiveStream(raw: unknown): ActiveStreamRecord | null {
  if (!isObject(raw) || typeof raw.clientId !== 'string' || !raw.clientId) return null;
  const record: ActiveStreamRecord = { ...raw, clientId: raw.clientId };
  const started = timeOf(raw.startedAt ?? raw.startTime ?? raw.timestamp);
  record.startedAt = started;
  if (raw.multicastPort !== undefined && raw.multicastPort !== null) {
    const port = Number(raw.multicastPort);
    record.multicastPort = Number.isFinite(port) ? port : null;
  }
  if (raw.clientProfile !== undefined) record.clientProfile = isObject(raw.clientProfile) ? raw.clientProfile : null;
  return record;
}

export function streamIdentity(record: ActiveStreamRecord): string {
  if (record.sessionId) return String(record.sessionId);
  if (record.h264ReceiverSessionId) return String(record.h264ReceiverSessionId);
  return `${record.clientId}:${record.multicastIp || 'no-ip'}:${record.multicastPort || 0}`;
}

function firstVideoTrack(stream: StreamLike | null | undefined): TrackLike | null {
  if (!stream) return null;
  try {
    const video = typeof stream.getVideoTracks === 'function' ? stream.getVideoTracks() : null;
    if (video && video.length > 0) return video[0];
    const all = typeof stream.getTracks === 'function' ? stream.getTracks() : [];
    return all.find((track) => track.kind === 'video') ?? null;
  } catch {
    return null;
  }
}

function streamPart(stream: StreamLike | null | undefined): string {
  if (!stream) return 'no-stream';
  const track = firstVideoTrack(stream);
  const trackPart = track ? `${track.id}/${track.readyState}/${track.muted}/${track.enabled}` : 'no-track';
  return `${stream.id}/${stream.active}/${trackPart}`;
}

/** What makes two lists the same state: one signature per client, sorted by client id. */
export function listSignature(list: ActiveStreamRecord[]): string {
  return [...list]
    .sort((a, b) => (a.clientId < b.clientId ? -1 : a.clientId > b.clientId ? 1 : 0))
    .map((r) =>
      [
        r.clientId,
        r.contractSessionId ?? '',
        r.activeLaneId ?? '',
        r.baselineAuthorityKey ?? '',
        streamPart(r.stream),
        r.networkMode ?? '',
        r.multicastIp ?? '',
        r.multicastPort ?? '',
        r.srtpKey ? 'srtp' : 'no-srtp',
        r.clientProfile?.type ?? '',
      ].join('|'),
    )
    .join('||');
}

/** What a stream-change listener sees as an update of one stream. */
export function changeSignature(r: ActiveStreamRecord): string {
  return [
    r.clientId,
    streamIdentity(r),
    r.startedAt ?? '',
    r.networkMode ?? '',
    r.authoritativeSource ?? '',
    r.multicastIp ?? '',
    r.multicastPort ?? '',
    r.srtpKey ? 'srtp' : 'no-srtp',
    streamPart(r.stream),
  ].join('|');
}

export interface StreamChange {
  type: 'add' | 'update' | 'remove';
  streamId: string;
  before: ActiveStreamRecord | null;
  after: ActiveStreamRecord | null;
}

export function diffStreams(before: ActiveStreamRecord[], after: ActiveStreamRecord[]): StreamChange[] {
  const old = new Map(before.map((r) => [streamIdentity(r), r]));
  const next = new Map(after.map((r) => [streamIdentity(r), r]));
  const changes: StreamChange[] = [];
  for (const [id, record] of next) {
    const previous = old.get(id);
    if (!previous) changes.push({ type: 'add', streamId: id, before: null, after: record });
    else if (changeSignature(previous) !== changeSignature(record))
      changes.push({ type: 'update', streamId: id, before: previous, after: record });
  }
  for (const [id, record] of old) {
    if (!next.has(id)) changes.push({ type: 'remove', streamId: id, before: record, after: null });
  }
  return changes;
}

/** One record per stream identity; the latest start wins. */
export function latestPerStream(list: ActiveStreamRecord[]): ActiveStreamRecord[] {
  const byKey = new Map<string, ActiveStreamRecord>();
  for (const record of list) {
    const key = streamIdentity(record);
    const kept = byKey.get(key);
    if (!kept || (record.startedAt ?? -Infinity) >= (kept.startedAt ?? -Infinity)) byKey.set(key, record);
  }
  return [...byKey.values()];
}

/**
 * Whether this client may watch the stream: never its own, none without a sender profile or before the user type is
 * known; a teacher watches everyone else, a student (or whiteboard) only teachers and whiteboards.
 */
export function keepForProfile(record: ActiveStreamRecord, ownClientId: string | null, userType: UserType): boolean {
  if (ownClientId && record.clientId === ownClientId) return false;
  const senderType = record.clientProfile?.type;
  if (!senderType || !userType) return false;
  if (userType === 'teacher') return true;
  return senderType === 'teacher' || senderType === 'whiteboard';
}

/** Each incoming record completed from the current record of the same client. */
export function mergeWithCurrent(incoming: ActiveStreamRecord[], current: ActiveStreamRecord[]): ActiveStreamRecord[] {
  const byClient = new Map(current.map((r) => [r.clientId, r]));
  return incoming.map((record) => {
    const previous = byClient.get(record.clientId);
    if (!previous) return record;
    const merged: ActiveStreamRecord = { ...previous };
    for (const [key, value] of Object.entries(record)) if (value !== undefined && value !== null) merged[key] = value;
    return merged;
  });
}
