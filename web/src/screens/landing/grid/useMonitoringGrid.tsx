// The host's monitoring grid on the in-class screen: its tiles from the active streams, the disconnected and the
// waiting students, the picture cache kept monitoring for those streams, the label level, and each student's tile
// drawn with its picture. A double press opens the student through the screen's stream-select handler.
import { createElement, useEffect, useSyncExternalStore, type ReactNode } from 'react';
import { useStudentStatusData } from '../../../providers/StudentStatusProvider';
import type { ActiveStreamRecord } from '../../../screenshare/manager/activeStreams';
import type { GridStudents } from '../gridStudents';
import type { LandingDeps } from '../landingDeps';
import { deviceScreenState } from '../tiles/tileState';
import { DcThumbnailPicture } from './DcThumbnailPicture';
import { noteGridOpen } from './gridE2E';
import { MonitoringGrid, type CellFrame } from './MonitoringGrid';
import { labelLevelOf, nameTagOf, type RosterProfile } from './roster';
import { monitoringKeyOf } from './thumbnailCache';
import { studentTiles, type GridTile, type TileEntry } from './tiles';
import { presentedIs } from '../studentActions';
import { TileHealthBadge, tileHealthOf } from '../monitoring/TileHealthBadge';

/** What the screen's tile maker draws a student's cell with. */
export interface GridCell {
  size: CellFrame;
  picture: ReactNode;
  /** The presented student's live video replaces the picture. */
  presenting: boolean;
}

export interface MonitoringGridInputs {
  deps: LandingDeps;
  room: { clients: Record<string, unknown>; currentClientId: string | null; networkMode?: string | null } | null;
  active: boolean;
  grid: GridStudents;
  listed: string[];
  /** The student's tile with its decorations and menu, drawn at the cell's size around the picture. */
  tile(id: string, disconnected: boolean, name: string, cell: GridCell): ReactNode;
  onStreamSelect(clientId: string): void;
  /** The students the committed visibility plan shows as thumbnails. */
  projectedVisible?: readonly string[];
  onPageChange?(page: number): void;
  /** The host's ways out of a student's dead picture: restart its screen, remove its tile. */
  restartStudent?(clientId: string): void;
  removeStudent?(clientId: string): void;
  background: string;
  t(key: string, ...args: unknown[]): string;
}

export function useMonitoringGrid(inputs: MonitoringGridInputs): ReactNode {
  const { deps, room, grid, listed } = inputs;
  const { seams, timers } = deps;
  const statuses = useStudentStatusData();
  const cache = seams.thumbnails;
  const services = seams.gridServices;
  const clients = (room?.clients ?? {}) as Record<string, RosterProfile>;
  cache.bindSources({
    profileOf: (id) => clients[id],
    streamOf: (id) => seams.shareManager.activeStream(id),
  });
  // The grid follows who is in the cache; each tile follows its own student's pictures.
  useSyncExternalStore(
    (listener) => cache.subscribe(listener),
    () => cache.getVersion(),
  );

  const shownIds = new Set(listed);
  const streams = listed.flatMap((id) => {
    const stream = seams.shareManager.activeStream(id);
    return stream ? [stream] : [];
  });
  const disconnected = new Map<string, TileEntry>(
    grid
      .placeholders()
      .filter((p) => shownIds.has(p.clientId))
      .map((p) => [
        p.clientId,
        { ...p, thumbnail: typeof p.thumbnail === 'string' ? p.thumbnail : null } satisfies TileEntry,
      ]),
  );
  const streaming = new Set(streams.map((s) => s.clientId));
  const waiting = listed.filter((id) => !streaming.has(id) && !disconnected.has(id));
  const pending = services.monitoring.getPendingSurveillanceResumeState();
  const tiles = studentTiles({
    currentClientId: room?.currentClientId ?? null,
    streams,
    connectedClients: clients,
    disconnected,
    waiting,
    cache: cache.snapshot(),
    projectedVisible: inputs.projectedVisible ?? [],
    surveillanceReturnActive: pending.active,
    testTiles: 0,
    now: timers.now(),
  });
  const level = labelLevelOf(tiles.map((tile) => tile.entry.clientProfile));

  // The room's network mode, else the one the students' streams carry.
  const networkMode = room?.networkMode ?? streams.find((s) => s.networkMode)?.networkMode ?? null;
  const streamIds = streams.map((s) => s.clientId).filter((id) => id !== room?.currentClientId);
  const key = monitoringKeyOf(inputs.active, networkMode, streamIds);
  useEffect(() => {
    void cache.syncMonitoring(key, streamIds);
    // The key stands for the stream ids.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [cache, key]);

  const presentation = seams.currentPresentation();
  const presentingId = streams.find((s) => presentedIs(presentation, s.clientId, s.sessionId))?.clientId ?? null;
  const renderTile = (tile: GridTile, size: CellFrame) => {
    const { entry } = tile;
    const authoritativeSource = tile.stream?.authoritativeSource ?? null;
    const status = statuses.get(entry.clientId) ?? null;
    const id = entry.clientId;
    const picture = createElement(DcThumbnailPicture, {
      entry,
      authoritative: authoritativeSource === 'dc-thumbnail',
      authoritativeSource,
      screenState: deviceScreenState(status, timers.now()),
      badge: (health: 'healthy' | 'recovering' | 'offline') =>
        createElement(TileHealthBadge, {
          clientId: id,
          health: tileHealthOf(health, status?.screenSharePermissionPending === true),
          isHost: inputs.active,
          onRestart: inputs.restartStudent && (() => inputs.restartStudent?.(id)),
          onRemove: inputs.removeStudent && (() => inputs.removeStudent?.(id)),
          t: inputs.t,
        }),
      services,
      timers,
      pictures: tile.kind === 'disconnected' ? null : cache,
      waitingText: inputs.t('monitoring.waiting'),
      log: deps.log,
    });
    return inputs.tile(
      entry.clientId,
      tile.kind === 'disconnected',
      nameTagOf(entry.clientProfile, entry.clientName, level),
      {
        size,
        picture,
        presenting: presentingId === entry.clientId,
      },
    );
  };
  const canOpen = (tile: GridTile) =>
    !!tile.entry.thumbnail ||
    !!cache.get(tile.entry.clientId)?.thumbnail ||
    !!tile.stream?.stream ||
    !!services.monitoring.getCommittedCurrentSurveillanceFrame(tile.entry.clientId) ||
    !!services.monitoring.getFallbackCommittedSurveillanceFrame(tile.entry.clientId);
  const open = (record: ActiveStreamRecord) => {
    noteGridOpen(record);
    inputs.onStreamSelect(record.clientId);
  };

  return createElement(MonitoringGrid, {
    tiles,
    filmstrip: presentingId !== null,
    networkMode,
    services,
    timers,
    renderTile,
    onOpen: open,
    onPageChange: inputs.onPageChange,
    canOpen,
    background: inputs.background,
    t: inputs.t,
    log: deps.log,
  });
}
