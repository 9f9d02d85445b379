// The monitoring modes on the in-class screen: the host enters the thumbnail grid on mount, a student's screen
// resets a projection left in monitoring, the grid's view is reported to the visibility manager, Escape leaves
// the focused student, and whole-application tests reach the select and the return.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { ActiveStreamRecord } from '../../../screenshare/manager/activeStreams';
import { focusSessionKey } from '../../../screenshare/monitoring/transitions/pageTransitions';
import type { Timers } from '../../../services/http/timers';
import { exposeFocusView } from '../e2eHandle';
import { createGridVisibilityFeed } from './gridVisibilityFeed';
import { createMonitoringMode, type ModeSnapshot, type MonitoringMode } from './monitoringMode';
import type { MonitoringModeSeams } from './monitoringSeams';

export interface MonitoringModeInputs {
  seams: MonitoringModeSeams;
  timers: Timers;
  isHost: boolean;
  isClientDisconnected(clientId: string): boolean;
  /** A presentation (or another guard) keeps the realtime grid as it is. */
  realtimeToggleBlocked(): boolean;
  /** The stream record a student's tile opens with. */
  streamOf(clientId: string): ActiveStreamRecord | null;
  /** Changes whenever the students' streams do; render states are read again. */
  streamsVersion: unknown;
  /** Asked before leaving the focused student (drawing on its screen asks first); `leave` goes back. */
  leaveFocus?(clientId: string, leave: () => void): void;
  log: Pick<Console, 'log' | 'warn'>;
}

export type MonitoringModeView = ModeSnapshot &
  Omit<MonitoringMode, 'getSnapshot' | 'subscribe' | 'dispose'> & {
    /** The grid's double click: one student in focus (not while the drawing overlay takes the clicks). */
    onStreamSelect(clientId: string): void;
    /** The grid reports its shown page. */
    setCurrentPage(page: number): void;
    /** The students the committed visibility plan shows as thumbnails. */
    projectedVisible: string[];
    /** Back to the grid from the focused student, through the leave guard. */
    leaveFocused(): void;
  };

export function useMonitoringMode(inputs: MonitoringModeInputs): MonitoringModeView {
  const { seams, timers, log, isHost } = inputs;
  const latest = useRef(inputs);
  latest.current = inputs;
  // A live grid the last class left stored comes back once students stream; any choice made before that wins.
  const restoreRealtime = useRef(false);
  const [mode] = useState(() =>
    createMonitoringMode({
      timers,
      orchestration: seams.orchestration,
      intents: seams.intents,
      activeStreams: () => seams.activeStreams(),
      realtimeMediaOf: (id) => seams.realtimeMediaOf(id),
      isClientDisconnected: (id) => latest.current.isClientDisconnected(id),
      setQualityPreference: (preference) => {
        restoreRealtime.current = false;
        seams.setQualityPreference(preference);
      },
      realtimeToggleBlocked: () => latest.current.realtimeToggleBlocked(),
      recordReceiveFailure: (kind, detail) => log.warn('[MonitoringMode] Receive failed', { kind, ...detail }),
      log,
    }),
  );
  const state = useSyncExternalStore(mode.subscribe, mode.getSnapshot);
  const [feed] = useState(() =>
    createGridVisibilityFeed({ timers, holdActive: () => seams.holdActive(), send: seams.updateVisibility }),
  );

  useEffect(() => {
    if (isHost) {
      if (!mode.getSnapshot().selectedStream) mode.enterMonitoring();
      return () => mode.dispose();
    }
    const projection = seams.projection();
    if (projection.isMonitoring || projection.isRealtimeMode) {
      log.log('[MonitoringMode] MONITORING_PROJECTION_STALE_ON_STUDENT_MOUNT', projection);
      seams.resetProjection('student-mount');
    }
    return undefined;
  }, [isHost, mode, seams, log]);

  const restoreStoredRealtime = useCallback(() => {
    const streams = seams.activeStreams();
    if (!restoreRealtime.current || streams.length === 0 || mode.getSnapshot().selectedStream) return;
    restoreRealtime.current = false;
    log.log('[MonitoringMode] Stored realtime preference restored', { students: streams.length });
    void mode.startAllRealtime(streams);
  }, [seams, mode, log]);
  useEffect(() => {
    if (!isHost) return;
    let live = true;
    void seams.storedQualityPreference().then((stored) => {
      if (!live || stored !== 'realtime-all') return;
      restoreRealtime.current = true;
      restoreStoredRealtime();
    });
    return () => {
      live = false;
      restoreRealtime.current = false;
    };
  }, [isHost, seams, restoreStoredRealtime]);

  useEffect(() => {
    if (!isHost) return;
    mode.refresh();
    restoreStoredRealtime();
  }, [isHost, mode, inputs.streamsVersion, restoreStoredRealtime]);

  const [currentPage, setCurrentPage] = useState(0);
  const selectedId = state.selectedStream?.clientId ?? null;
  const viewMode = selectedId !== null ? 'fullscreen' : state.isRealtimeMode ? 'grid' : 'thumbnail';
  useEffect(() => {
    if (!isHost) return;
    feed.report({
      mode: viewMode,
      currentPage: viewMode === 'fullscreen' ? 0 : currentPage,
      selectedSession: selectedId !== null ? focusSessionKey(selectedId) : null,
    });
  }, [isHost, feed, viewMode, currentPage, selectedId]);
  useEffect(() => () => feed.dispose(), [feed]);

  const [leaveFocused] = useState(() => () => {
    const focused = mode.getSnapshot().selectedStream?.clientId;
    if (focused === undefined) return;
    const leave = () => void mode.returnToMonitoring();
    const guard = latest.current.leaveFocus;
    if (guard) guard(focused, leave);
    else leave();
  });
  useEffect(() => {
    if (selectedId === null) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') leaveFocused();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [leaveFocused, selectedId]);

  const [onStreamSelect] = useState(() => (clientId: string) => {
    if (seams.drawingOpen()) return;
    void mode.selectStream(latest.current.streamOf(clientId) ?? { clientId });
  });
  useEffect(
    () =>
      isHost
        ? exposeFocusView({
            onStreamSelect,
            close: () => void mode.returnToMonitoring(),
            focusedId: () => mode.getSnapshot().selectedStream?.clientId ?? null,
          })
        : undefined,
    [isHost, mode, onStreamSelect],
  );

  const { getSnapshot: _get, subscribe: _sub, dispose: _dispose, ...moves } = mode;
  const projectedVisible = viewMode === 'thumbnail' ? seams.visibleThumbnailIds() : [];
  return { ...state, ...moves, onStreamSelect, setCurrentPage, projectedVisible, leaveFocused };
}
