// Which students get a tile and in which order: the students' streams (the projected visible ones first), the tiles
// held through a return to the grid, the disconnected students, then test tiles and the skeleton cells that fill the
// last page. The whole student list is in roster order.
import type { ActiveStreamRecord } from '../../../screenshare/manager/activeStreams';
import { compareRoster, displayNameOf, type RosterProfile } from './roster';

export type TileKind = 'stream' | 'waiting' | 'return-hold' | 'disconnected' | 'test' | 'skeleton';

export interface TileEntry {
  clientId: string;
  clientName: string;
  clientProfile: RosterProfile;
  studentNumber?: number;
  thumbnail: string | null;
  /** The thumbnail's bytes when it came off a lane. */
  thumbnailBytes?: Uint8Array | null;
  lastUpdate: number;
  sourceTimestamp?: number;
  isUpdating?: boolean;
  isDisconnected?: boolean;
  correlationId?: string;
  receivedAt?: number;
  deliveredAt?: number | null;
}

export interface GridTile {
  kind: TileKind;
  entry: TileEntry;
  /** The student's active stream record; null for tiles without one. */
  stream: ActiveStreamRecord | null;
}

export interface GridTileInputs {
  currentClientId: string | null;
  streams: readonly ActiveStreamRecord[];
  connectedClients: Record<string, RosterProfile>;
  disconnected: ReadonlyMap<string, TileEntry>;
  /** Listed students of the room without a stream yet: their tiles wait for the first picture. */
  waiting?: readonly string[];
  cache: ReadonlyMap<string, TileEntry>;
  projectedVisible: readonly string[];
  surveillanceReturnActive: boolean;
  testTiles: number;
  now: number;
}

export function studentNumberOf(profile: RosterProfile | null | undefined): number | undefined {
  const raw = profile?.studentNumber;
  const value = typeof raw === 'number' ? raw : typeof raw === 'string' ? Number.parseInt(raw, 10) : NaN;
  return Number.isFinite(value) ? Math.trunc(value) : undefined;
}

function entryOf(clientId: string, profile: RosterProfile, cached: TileEntry | undefined, now: number): TileEntry {
  const entry: TileEntry = {
    ...cached,
    clientId,
    clientProfile: profile,
    clientName: displayNameOf(profile, cached?.clientName || clientId),
    thumbnail: cached?.thumbnail ?? null,
    lastUpdate: cached?.lastUpdate ?? now,
  };
  const number = studentNumberOf(profile);
  if (number !== undefined) entry.studentNumber = number;
  else delete entry.studentNumber;
  return entry;
}

/** The students' tiles in roster order, then the test tiles (no skeletons yet). */
export function studentTiles(inputs: GridTileInputs): GridTile[] {
  const { cache, now } = inputs;
  const streams = inputs.streams
    .filter((stream) => stream.clientId !== inputs.currentClientId)
    .map((stream) => {
      const profile = (inputs.connectedClients[stream.clientId] ?? stream.clientProfile ?? {}) as RosterProfile;
      return { ...stream, clientProfile: profile } as ActiveStreamRecord;
    });
  const streaming = new Set(streams.map((stream) => stream.clientId));
  const projected = new Set(inputs.projectedVisible);
  const ordered =
    projected.size > 0
      ? [
          ...streams.filter((stream) => projected.has(stream.clientId)),
          ...streams.filter((stream) => !projected.has(stream.clientId)),
        ]
      : streams;
  const tiles: GridTile[] = ordered.map((stream) => ({
    kind: 'stream',
    stream,
    entry: entryOf(stream.clientId, stream.clientProfile as RosterProfile, cache.get(stream.clientId), now),
  }));
  const shown = new Set(streaming);
  if (inputs.surveillanceReturnActive) {
    for (const id of inputs.projectedVisible) {
      const cached = cache.get(id);
      if (id === inputs.currentClientId || shown.has(id) || inputs.disconnected.has(id) || !cached?.thumbnail) continue;
      shown.add(id);
      const profile = inputs.connectedClients[id] ?? cached.clientProfile;
      tiles.push({ kind: 'return-hold', stream: null, entry: entryOf(id, profile, cached, now) });
    }
  }
  for (const [id, entry] of inputs.disconnected) {
    if (shown.has(id)) continue;
    shown.add(id);
    tiles.push({ kind: 'disconnected', stream: null, entry: { ...entry, isDisconnected: true } });
  }
  for (const id of inputs.waiting ?? []) {
    if (shown.has(id) || id === inputs.currentClientId) continue;
    shown.add(id);
    const profile = inputs.connectedClients[id] ?? {};
    tiles.push({ kind: 'waiting', stream: null, entry: entryOf(id, profile, cache.get(id), now) });
  }
  tiles.sort((a, b) => compareRoster(a.entry.clientProfile, b.entry.clientProfile));
  for (let n = 0; n < inputs.testTiles; n++) tiles.push(placeholderTile('test', `debug-session-${n}`, now));
  return tiles;
}

function placeholderTile(kind: 'test' | 'skeleton', clientId: string, now: number): GridTile {
  return {
    kind,
    stream: null,
    entry: { clientId, clientName: '', clientProfile: { type: 'student' }, thumbnail: null, lastUpdate: now },
  };
}

/** The tiles padded with "skeleton-<n>" cells until the last page is full. */
export function withSkeletons(tiles: readonly GridTile[], cellsPerPage: number, now: number): GridTile[] {
  const per = Math.max(1, cellsPerPage);
  const total = Math.max(1, Math.ceil(tiles.length / per)) * per;
  const padded = [...tiles];
  for (let n = 0; padded.length < total; n++) padded.push(placeholderTile('skeleton', `skeleton-${n}`, now));
  return padded;
}

/** The record a tile without an active stream opens with. */
export function fallbackStreamRecord(entry: TileEntry, now: number): ActiveStreamRecord {
  const profile =
    entry.clientProfile && Object.keys(entry.clientProfile).length > 0
      ? entry.clientProfile
      : {
          type: 'student',
          schoolName: '',
          userName: entry.clientName || entry.clientId,
          avatarSource: '',
          studentNumber: entry.studentNumber !== undefined ? String(entry.studentNumber) : '',
        };
  return {
    clientId: entry.clientId,
    multicastIp: '',
    multicastPort: 0,
    srtpKey: '',
    startedAt: new Date(entry.lastUpdate || now).toISOString() as unknown as number,
    clientProfile: profile,
    networkMode: 'webrtc_p2p',
    authoritativeSource: 'dc-thumbnail',
  };
}
