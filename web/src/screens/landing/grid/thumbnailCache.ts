// The grid's picture cache: one entry per student, fed by the monitoring service's thumbnail callback (never an older
// or superseded picture over a newer one), re-rendering at most every 200 ms; and the key that says when the grid must
// (re)start monitoring for its streams. A new picture of a student already in the cache re-renders that student's
// tile only; the grid itself re-renders when a student comes or goes or its name changes. Page thread; timers
// injected.
import type { Timers } from '../../../services/http/timers';
import type { ActiveStreamRecord } from '../../../screenshare/manager/activeStreams';
import type { DeliveredThumbnail, MonitoringCallbacks } from '../../../screenshare/monitoring/monitoringService';
import { displayNameOf, type RosterProfile } from './roster';
import { studentNumberOf, type TileEntry } from './tiles';

export const RENDER_THROTTLE_MS = 200;
export const MONITORING_UPDATE_FAILED = '[MonitoringGrid] Failed to update monitoring:';

/** The monitoring service as the grid drives it. */
export interface GridMonitoring {
  isMonitoring(): boolean;
  startMonitoring(callbacks: MonitoringCallbacks): void;
  updateCallbacks(callbacks: MonitoringCallbacks): boolean;
  shouldCommitThumbnailCacheEntry(input: { clientId: string; correlationId: string; sourceTimestamp: number }): boolean;
  /** Forgets what the service keeps of a student the grid dropped. */
  clearClientThumbnailResidue?(clientId: string, reason: string): void;
  knownClientIds?(): string[];
}

/** A Base64 picture without its "data:" prefix: WebP when it starts like one, else JPEG. */
export function thumbnailDataUrl(image: string): string {
  if (image.startsWith('data:')) return image;
  return `data:${image.startsWith('UklGR') ? 'image/webp' : 'image/jpeg'};base64,${image}`;
}

/** Null while the grid is inactive or has no streams; else "active|<network>|<sorted ids>". */
export function monitoringKeyOf(active: boolean, networkMode: string | null, streamIds: readonly string[]) {
  if (!active || streamIds.length === 0) return null;
  return ['active', networkMode || 'unknown-network', [...streamIds].sort().join(',')].join('|');
}

/** Where a picture's student profile comes from; the in-class screen binds these to its room. */
export interface ThumbnailProfileSources {
  /** The room's connected clients' profiles. */
  profileOf(clientId: string): RosterProfile | undefined;
  /** The student's active stream record, when there is one. */
  streamOf(clientId: string): ActiveStreamRecord | null;
}

export interface ThumbnailCacheDeps {
  timers: Timers;
  monitoring: GridMonitoring;
  log: Pick<Console, 'warn'>;
}

export class GridThumbnailCache {
  private readonly entries = new Map<string, TileEntry>();
  private readonly listeners = new Set<() => void>();
  private readonly clientListeners = new Map<string, Set<() => void>>();
  private readonly clientVersions = new Map<string, number>();
  private readonly changedClients = new Set<string>();
  private gridChanged = false;
  private lastRender = -Infinity;
  private trailing: unknown = null;
  private version = 0;
  private key: string | null = null;
  private inFlight: string | null = null;
  private sources: ThumbnailProfileSources = { profileOf: () => undefined, streamOf: () => null };

  constructor(private readonly deps: ThumbnailCacheDeps) {}

  bindSources(sources: ThumbnailProfileSources): void {
    this.sources = sources;
  }

  get(clientId: string): TileEntry | null {
    return this.entries.get(clientId) ?? null;
  }

  snapshot(): ReadonlyMap<string, TileEntry> {
    return this.entries;
  }

  /** Moves on when the grid's students or their names change, not on a new picture. */
  getVersion(): number {
    return this.version;
  }

  /** Moves on with every render that changed the student's entry. */
  getClientVersion(clientId: string): number {
    return this.clientVersions.get(clientId) ?? 0;
  }

  /** A student dropped from the grid: its picture here and what the service keeps of it. */
  delete(clientId: string): void {
    this.deps.monitoring.clearClientThumbnailResidue?.(clientId, 'grid-entry-dropped');
    if (this.entries.delete(clientId)) this.changed(clientId, true);
  }

  clear(): void {
    const { monitoring } = this.deps;
    for (const id of new Set([...this.entries.keys(), ...(monitoring.knownClientIds?.() ?? [])]))
      monitoring.clearClientThumbnailResidue?.(id, 'grid-cleared');
    if (this.entries.size === 0) return;
    for (const id of this.entries.keys()) this.changedClients.add(id);
    this.entries.clear();
    this.changed(null, true);
  }

  /** The grid's listener: students and names. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** A tile's listener: its student's entry. */
  subscribeClient(clientId: string, listener: () => void): () => void {
    let set = this.clientListeners.get(clientId);
    if (!set) this.clientListeners.set(clientId, (set = new Set()));
    set.add(listener);
    return () => {
      set.delete(listener);
      if (set.size === 0 && this.clientListeners.get(clientId) === set) this.clientListeners.delete(clientId);
    };
  }

  readonly callbacks: MonitoringCallbacks = {
    onThumbnailReceived: (thumbnail) => this.intake(thumbnail),
    onError: (error) => this.deps.log.warn(MONITORING_UPDATE_FAILED, error),
  };

  /** A delivered picture replaces the cached one only when the monitoring service agrees it is newer. */
  intake(thumbnail: DeliveredThumbnail): void {
    const { clientId } = thumbnail;
    const cached = this.entries.get(clientId);
    // Never an older picture over a newer one, whatever the service still knows of the student.
    const older =
      cached?.sourceTimestamp !== undefined &&
      thumbnail.timestamp < cached.sourceTimestamp &&
      thumbnail.correlationId !== cached.correlationId;
    if (
      older ||
      (cached &&
        !this.deps.monitoring.shouldCommitThumbnailCacheEntry({
          clientId,
          correlationId: thumbnail.correlationId,
          sourceTimestamp: thumbnail.timestamp,
        }))
    )
      return;
    const profile = (this.sources.profileOf(clientId) ??
      this.sources.streamOf(clientId)?.clientProfile ??
      {}) as RosterProfile;
    const userName = (thumbnail as { userName?: unknown }).userName;
    const entry: TileEntry = {
      clientId,
      clientName: displayNameOf(profile, typeof userName === 'string' && userName ? userName : clientId),
      clientProfile: profile,
      thumbnail: thumbnailDataUrl(thumbnail.imageBase64),
      thumbnailBytes: thumbnail.imageBytes ?? null,
      lastUpdate: this.deps.timers.now(),
      sourceTimestamp: thumbnail.timestamp,
      isUpdating: false,
      isDisconnected: false,
      correlationId: thumbnail.correlationId,
      receivedAt: thumbnail.receivedAt,
      deliveredAt: thumbnail.deliveredAt,
    };
    const number = studentNumberOf(profile);
    if (number !== undefined) entry.studentNumber = number;
    this.entries.set(clientId, entry);
    this.changed(clientId, !cached || !sameTag(cached, entry));
  }

  /** Starts monitoring, or hands the running service this grid's callbacks, once per new key. */
  async syncMonitoring(key: string | null, streamIds: readonly string[]): Promise<void> {
    if (key === null || key === this.key || key === this.inFlight) return;
    this.inFlight = key;
    try {
      const { monitoring } = this.deps;
      if (monitoring.isMonitoring()) {
        monitoring.updateCallbacks(this.callbacks);
        const now = this.deps.timers.now();
        for (const id of streamIds) {
          const entry = this.entries.get(id);
          if (entry) this.entries.set(id, { ...entry, lastUpdate: now, isDisconnected: false });
          if (entry) this.changedClients.add(id);
        }
        this.changed(null, true);
      } else {
        await monitoring.startMonitoring(this.callbacks);
      }
      this.key = key;
    } catch (error) {
      this.deps.log.warn(MONITORING_UPDATE_FAILED, error);
    } finally {
      if (this.inFlight === key) this.inFlight = null;
    }
  }

  // The first change renders at once; the rest within the window collapse into one trailing render.
  private changed(clientId: string | null, gridChanged: boolean): void {
    if (clientId !== null) this.changedClients.add(clientId);
    this.gridChanged ||= gridChanged;
    const now = this.deps.timers.now();
    if (this.trailing !== null) return;
    const wait = this.lastRender + RENDER_THROTTLE_MS - now;
    if (wait <= 0) return this.render(now);
    this.trailing = this.deps.timers.setTimeout(() => {
      this.trailing = null;
      this.render(this.deps.timers.now());
    }, wait);
  }

  private render(now: number): void {
    this.lastRender = now;
    const clients = [...this.changedClients];
    const grid = this.gridChanged;
    this.changedClients.clear();
    this.gridChanged = false;
    if (grid) this.version++;
    for (const id of clients) this.clientVersions.set(id, this.getClientVersion(id) + 1);
    if (grid) for (const listener of [...this.listeners]) listener();
    for (const id of clients) for (const listener of [...(this.clientListeners.get(id) ?? [])]) listener();
  }

  dispose(): void {
    if (this.trailing !== null) this.deps.timers.clearTimeout(this.trailing);
    this.trailing = null;
    this.listeners.clear();
    this.clientListeners.clear();
  }
}

// What the grid draws from an entry besides its picture: the tile's name tag and its order.
const sameTag = (a: TileEntry, b: TileEntry) =>
  a.clientName === b.clientName &&
  a.studentNumber === b.studentNumber &&
  (a.clientProfile === b.clientProfile || JSON.stringify(a.clientProfile) === JSON.stringify(b.clientProfile));

/** What a tile reads of the cache: its student's entry, and when that changes. */
export type TilePictureSource = Pick<GridThumbnailCache, 'get' | 'subscribeClient' | 'getClientVersion'>;
