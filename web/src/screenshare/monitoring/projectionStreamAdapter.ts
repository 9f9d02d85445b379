// `projectionStreamAdapter`: the canonical list of active streams the teacher's grid projects, kept in the global
// screen-share manager (reached through the bridge it registers) and applied to the monitoring service on every
// change. Entries of one student session are merged by score; a lookup picks the best entry for a family. Page thread.
import { parseActiveStream, type ActiveStreamRecord, type StreamLike } from '../manager/activeStreams';
import type { ManagerBridge, ProjectionStreamsPort } from '../manager/ports';
import { suppressDuplicateFamilies } from './activeStreamReconcile';
import {
  baselineFamily,
  DC_THUMBNAIL_SOURCE,
  entryIdentity,
  familyOf,
  hasFamilyMismatch,
  hasLiveVideoTrack,
  runtimeFamily,
  sameStudentSession,
  sessionKeyOf,
  startedAtOf,
  type StreamFamily,
} from './streamFamilies';

const TAG = '[ProjectionStreamAdapter]';
export const BRIDGE_MISSING_TEXT = 'ProjectionStreamAdapter manager bridge is not registered';

/** The monitoring service as the adapter feeds and reads it. */
export interface ProjectionTarget {
  applyProjectedActiveStreams(list: ActiveStreamRecord[], context: { reason: string }): void;
  isThumbnailMonitoring(): boolean;
  lastCommittedFrameAt(clientId: string): number | null;
}

export interface StreamQuery {
  clientId: string;
  family?: StreamFamily | null;
  contractSessionId?: string | null;
  activeLaneId?: string | null;
}

export interface ClearMediaOptions {
  reason: string;
  family?: StreamFamily | null;
}

function canonicalScore(entry: ActiveStreamRecord): number {
  const runtime = runtimeFamily(entry);
  const baseline = baselineFamily(entry);
  let score = 0;
  if (hasLiveVideoTrack(entry.stream)) score += 1024;
  if (entry.stream) score += 256;
  if (runtime !== null && baseline !== null) score += runtime === baseline ? 256 : -2048;
  if (runtime !== null) score += 128;
  if (baseline !== null) score += 64;
  if (sessionKeyOf(entry)) {
    score += 32;
    if (runtime === 'realtime') score += 48;
    else if (runtime === 'thumbnail') score += 16;
  }
  if (entry.authoritativeSource === 'remoteStreams') score += 24;
  else if (entry.authoritativeSource === DC_THUMBNAIL_SOURCE) score += 8;
  return score;
}

function pickCanonical(a: ActiveStreamRecord, b: ActiveStreamRecord): ActiveStreamRecord {
  const familyA = familyOf(a);
  const familyB = familyOf(b);
  const newer = startedAtOf(b) >= startedAtOf(a) ? b : a;
  if (familyA !== null && familyB !== null && familyA !== familyB) return newer;
  const scoreA = canonicalScore(a);
  const scoreB = canonicalScore(b);
  if (scoreA === scoreB) return newer;
  return scoreB > scoreA ? b : a;
}

// A thumbnail session key under a video source is a thumbnail; a realtime key under the thumbnail source waits for
// its realtime stream.
function realign(entry: ActiveStreamRecord): ActiveStreamRecord {
  if (!hasFamilyMismatch(entry)) return entry;
  if (runtimeFamily(entry) === 'thumbnail') {
    return {
      ...entry,
      stream: null,
      sessionId: null,
      h264ReceiverSessionId: null,
      authoritativeSource: DC_THUMBNAIL_SOURCE,
    };
  }
  return { ...entry, authoritativeSource: 'none', realtimePending: true };
}

function canonicalPass(list: ActiveStreamRecord[]): ActiveStreamRecord[] {
  const kept: ActiveStreamRecord[] = [];
  for (const entry of list) {
    const index = kept.findIndex((k) => sameStudentSession(k, entry));
    if (index < 0) kept.push(entry);
    else kept[index] = pickCanonical(kept[index], entry);
  }
  return kept.map(realign);
}

/** One entry per student session, the best of each; run twice so that realigned entries settle. */
export function canonicalizeActiveStreams(list: ActiveStreamRecord[]): ActiveStreamRecord[] {
  return canonicalPass(canonicalPass(list));
}

function streamSignature(stream: StreamLike | null | undefined): string {
  if (!stream) return 'no-stream';
  let tracks: string;
  try {
    tracks = (typeof stream.getTracks === 'function' ? stream.getTracks() : [])
      .map((t) => `${t.id}/${t.kind}/${t.readyState}/${t.muted}/${t.enabled}`)
      .join(',');
  } catch {
    tracks = 'unreadable';
  }
  return `${stream.id}/${stream.active}/${tracks}`;
}

function entrySignature(entry: ActiveStreamRecord): string {
  return JSON.stringify([
    entryIdentity(entry),
    entry.sessionId ?? null,
    entry.h264ReceiverSessionId ?? null,
    entry.baselineAuthorityKey ?? null,
    entry.authoritativeSource ?? null,
    entry.networkMode ?? null,
    entry.startedAt ?? null,
    entry.multicastIp ?? null,
    entry.multicastPort ?? null,
    entry.srtpKey ?? null,
    entry.realtimePending ?? null,
    streamSignature(entry.stream),
    entry.clientProfile ?? null,
  ]);
}

const listsDiffer = (a: ActiveStreamRecord[], b: ActiveStreamRecord[]): boolean =>
  a.length !== b.length || a.some((entry, i) => entrySignature(entry) !== entrySignature(b[i]));

function lookupScore(entry: ActiveStreamRecord, family: StreamFamily | null): number {
  const runtime = runtimeFamily(entry);
  const baseline = baselineFamily(entry);
  let score = 0;
  if (entry.stream) score += 128;
  if (hasLiveVideoTrack(entry.stream)) score += 64;
  if (family !== null && familyOf(entry) === family) score += 32;
  if (family !== null && runtime === family) score += 64;
  if (runtime !== null) score += 48;
  if (baseline !== null) score += 24;
  if (runtime !== null && baseline !== null) score += runtime === baseline ? 96 : -256;
  if (sessionKeyOf(entry)) score += 16;
  if (entry.contractSessionId) score += 8;
  if (entry.activeLaneId) score += 8;
  if (entry.baselineAuthorityKey) score += 4;
  if (entry.authoritativeSource === 'remoteStreams') score += 2;
  else if (entry.authoritativeSource === 'fallback') score += 1;
  return score;
}

export function createProjectionStreamAdapter(options: {
  target: () => ProjectionTarget | null;
  log?: Pick<Console, 'log' | 'warn'>;
}) {
  const log = options.log ?? console;
  let bridge: ManagerBridge | null = null;
  // The last list committed while no manager was there, committed once one is.
  let held: unknown[] | null = null;

  const current = (): ActiveStreamRecord[] => (bridge ? bridge.getActiveStreams() : []);

  function matchesQuery(entry: ActiveStreamRecord, query: StreamQuery): boolean {
    if (entry.clientId !== query.clientId) return false;
    const probe: ActiveStreamRecord = {
      clientId: query.clientId,
      contractSessionId: query.contractSessionId ?? null,
      activeLaneId: query.activeLaneId ?? null,
    };
    return sameStudentSession(entry, probe);
  }

  const adapter = {
    registerManagerBridge(next: ManagerBridge): () => void {
      bridge = next;
      return () => {
        if (bridge === next) bridge = null;
      };
    },
    hasManagerBridge: (): boolean => bridge !== null,
    getActiveStreams: (): ActiveStreamRecord[] => [...current()],
    canonicalizeActiveStreams,

    findActiveStream(query: StreamQuery, lookup: { list?: ActiveStreamRecord[] } = {}): ActiveStreamRecord | null {
      const family = query.family ?? null;
      let best: ActiveStreamRecord | null = null;
      let bestScore = -Infinity;
      for (const entry of lookup.list ?? current()) {
        if (!matchesQuery(entry, query)) continue;
        const entryFamily = familyOf(entry);
        if (family !== null && entryFamily !== null && entryFamily !== family) {
          if (hasFamilyMismatch(entry)) {
            log.warn(`${TAG} BASELINE_RUNTIME_FAMILY_MISMATCH_REJECTED`, {
              clientId: entry.clientId,
              requested: family,
              runtime: runtimeFamily(entry),
              baseline: baselineFamily(entry),
            });
          }
          continue;
        }
        const score = lookupScore(entry, family);
        if (score > bestScore || (score === bestScore && best && startedAtOf(entry) > startedAtOf(best))) {
          best = entry;
          bestScore = score;
        }
      }
      return best;
    },

    /** Replaces the manager's list when the canonical list differs; false when nothing changed or no bridge. */
    commitActiveStreams(list: unknown[], reason: string): boolean {
      if (!bridge) {
        log.warn(`${TAG} ${BRIDGE_MISSING_TEXT}`, { reason });
        held = [...list];
        return false;
      }
      held = null;
      const parsed = list
        .map((raw) => (raw && typeof raw === 'object' && 'clientId' in raw ? parseActiveStream(raw) : null))
        .filter((entry): entry is ActiveStreamRecord => entry !== null);
      const canonical = canonicalizeActiveStreams(parsed);
      if (!listsDiffer(canonical, current())) return false;
      bridge.setActiveStreams(canonical, reason);
      try {
        options.target()?.applyProjectedActiveStreams(canonical, { reason });
      } catch (error) {
        log.warn(`${TAG} projection apply failed`, error);
      }
      return true;
    },

    /** Commits the list held while there was no manager, if any. */
    commitHeldStreams(reason: string): boolean {
      if (!bridge || held === null) return false;
      return adapter.commitActiveStreams(held, reason);
    },

    upsertActiveStream(record: ActiveStreamRecord, reason: string): boolean {
      const list = current();
      const index = list.findIndex(
        (entry) => sameStudentSession(entry, record) && familyOf(entry) === familyOf(record),
      );
      const next =
        index < 0 ? [...list, record] : list.map((entry, i) => (i === index ? { ...entry, ...record } : entry));
      return adapter.commitActiveStreams(next, reason);
    },

    /** Drops the target student's entries of the other family. */
    retireOppositeBaselineEntries(
      target: StreamQuery & { family: StreamFamily },
      reason = 'retire-opposite-baseline',
    ): boolean {
      const next = current().filter((entry) => {
        if (!matchesQuery(entry, target)) return true;
        const family = familyOf(entry);
        return family === null || family === target.family;
      });
      return adapter.commitActiveStreams(next, reason);
    },

    removeActiveStream(clientId: string, reason: string, scope: Omit<StreamQuery, 'clientId'> = {}): boolean {
      const query: StreamQuery = { clientId, ...scope };
      const next = current().filter(
        (entry) => !matchesQuery(entry, query) || (scope.family != null && familyOf(entry) !== scope.family),
      );
      return adapter.commitActiveStreams(next, reason);
    },

    clearActiveStreamMedia(clientId: string, clear: ClearMediaOptions): boolean {
      const next = current().map((entry) =>
        entry.clientId === clientId && entry.stream && (clear.family == null || familyOf(entry) === clear.family)
          ? { ...entry, stream: null }
          : entry,
      );
      return adapter.commitActiveStreams(next, clear.reason);
    },

    clearActiveStreamMediaForExpectation(query: StreamQuery, clear: ClearMediaOptions): boolean {
      const found = adapter.findActiveStream(query);
      if (!found?.stream) return false;
      return adapter.commitActiveStreams(
        current().map((entry) => (entry === found ? { ...entry, stream: null } : entry)),
        clear.reason,
      );
    },

    /** The manager's view: canonical entries, one family per student while the grid shows thumbnails. */
    port(): ProjectionStreamsPort {
      return {
        registerManagerBridge: adapter.registerManagerBridge,
        canonicalize: (list) =>
          suppressDuplicateFamilies(
            canonicalizeActiveStreams(list),
            options.target()?.isThumbnailMonitoring() ?? false,
            log,
          ),
        lastCommittedFrameAt: (clientId) => options.target()?.lastCommittedFrameAt(clientId) ?? null,
      };
    },
  };
  return adapter;
}
