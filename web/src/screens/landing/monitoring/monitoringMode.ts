// The teacher's monitoring modes: the thumbnail grid, the realtime grid (live video of every student) and one
// student in focus. Moves run against the realtime orchestration of the monitoring service; a transition counter
// refuses a selection while another move runs and a generation number drops answers a later move superseded.
// Free of React; page thread; timers injected.
import type { ActiveStreamRecord } from '../../../screenshare/manager/activeStreams';
import { DC_THUMBNAIL_SOURCE } from '../../../screenshare/monitoring/streamFamilies';
import type { Timers } from '../../../services/http/timers';
import {
  deadSourceCause,
  hasLiveVideoTrack,
  realtimeRenderStateOf,
  type FocusLost,
  type MediaLike,
  type RealtimeRenderState,
} from './focusSource';

export const FIRST_FRAME_TIMEOUT_MS = 10_000;
export const SOURCE_POLL_MS = 2_000;
export const DEAD_CHECKS_COMMITTED = 6;
export const DEAD_CHECKS_PENDING = 8;
export const NO_PROMOTION_MS = 30_000;

const TAG = '[MonitoringMode]';

export type QualityPreference = 'adaptive' | 'focused' | 'realtime-all';
type Grid = 'realtime' | 'thumbnail';

export interface ModeSnapshot {
  isMonitoring: boolean;
  isRealtimeMode: boolean;
  selectedStream: (ActiveStreamRecord & { autoFullscreen?: boolean }) | null;
  /** The grid the focused view returns to; null while no student is focused. */
  wasFromMonitoring: Grid | null;
  isRealtimeEntryPending: boolean;
  realtimeFocusLost: FocusLost | null;
  realtimeStudents: readonly string[];
  renderStates: Readonly<Record<string, RealtimeRenderState>>;
}

/** The monitoring service's answer after a move: whether realtime holds and for whom. */
export interface OrchestrationAnswer {
  isRealtimeMode: boolean;
  selectedClientId?: string | null;
}

export interface ModeOrchestration {
  enterFocusedRealtime(context: string, stream: ActiveStreamRecord): Promise<OrchestrationAnswer>;
  returnFromFocusedRealtime(context: string, selected: ActiveStreamRecord | null): Promise<unknown>;
  startRealtimeGrid(context: string, streams: ActiveStreamRecord[]): Promise<OrchestrationAnswer>;
  stopRealtimeGrid(context: string, studentIds: string[]): Promise<unknown>;
}

export interface RealtimeIntents {
  primeRealtimeAuthorityIntent(input: { kind: string; context: string; targetClientIds: string[] }): void;
  getPendingRealtimeAuthorityIntent(): unknown;
  clearRealtimeAuthorityIntent(): void;
}

export interface MonitoringModeDeps {
  timers: Timers;
  orchestration: ModeOrchestration;
  intents: RealtimeIntents;
  /** The monitoring service's active stream list. */
  activeStreams(): ActiveStreamRecord[];
  /** The live picture the teacher receives for a student in realtime, when one is bound. */
  realtimeMediaOf(clientId: string): MediaLike | null;
  isClientDisconnected(clientId: string): boolean;
  setQualityPreference(preference: QualityPreference): void;
  /** A presentation or another guard keeps the realtime grid as it is. */
  realtimeToggleBlocked(): boolean;
  /** A failed receive record of the focused view. */
  recordReceiveFailure(kind: string, detail: Record<string, unknown>): void;
  onStreamSelect?(stream: ActiveStreamRecord): void;
  onReturnFromFullscreen?(): void;
  onEnterMonitoring?(): void;
  onExitMonitoring?(): void;
  log: Pick<Console, 'log' | 'warn'>;
}

const EMPTY: ModeSnapshot = {
  isMonitoring: false,
  isRealtimeMode: false,
  selectedStream: null,
  wasFromMonitoring: null,
  isRealtimeEntryPending: false,
  realtimeFocusLost: null,
  realtimeStudents: [],
  renderStates: {},
};

export function createMonitoringMode(deps: MonitoringModeDeps) {
  const { timers, log } = deps;
  let state: ModeSnapshot = EMPTY;
  let generation = 0;
  let transitions = 0;
  let noPromotionUntil = 0;
  let firstFrameTimer: unknown = null;
  let pollTimer: unknown = null;
  let deadChecks = 0;
  let committed = false;
  const listeners = new Set<() => void>();

  const set = (next: Partial<ModeSnapshot>) => {
    state = { ...state, ...next };
    for (const listener of listeners) listener();
  };
  const streamOf = (clientId: string) => deps.activeStreams().find((entry) => entry.clientId === clientId) ?? null;
  const renderOf = (clientId: string) => realtimeRenderStateOf(streamOf(clientId), deps.realtimeMediaOf(clientId));

  function stopTimers() {
    if (firstFrameTimer !== null) timers.clearTimeout(firstFrameTimer);
    if (pollTimer !== null) timers.clearTimeout(pollTimer);
    firstFrameTimer = pollTimer = null;
    deadChecks = 0;
  }

  // The focused student's picture counts as committed once it renders.
  function noteFocusedRender(clientId: string) {
    const render = renderOf(clientId);
    set({ renderStates: { ...state.renderStates, [clientId]: render } });
    if (render.state === 'ready' && !committed) {
      committed = true;
      set({ isRealtimeEntryPending: false });
    }
  }

  function pollSource(clientId: string, fence: number) {
    pollTimer = timers.setTimeout(() => {
      if (fence !== generation || state.selectedStream?.clientId !== clientId) return;
      noteFocusedRender(clientId);
      const cause = deadSourceCause({
        disconnected: deps.isClientDisconnected(clientId),
        record: streamOf(clientId),
        media: deps.realtimeMediaOf(clientId),
      });
      if (cause === null) {
        deadChecks = 0;
        if (state.realtimeFocusLost) set({ realtimeFocusLost: null });
      } else {
        deadChecks += 1;
        const needed = cause === 'participant-disconnected' || committed ? DEAD_CHECKS_COMMITTED : DEAD_CHECKS_PENDING;
        if (deadChecks >= needed && state.realtimeFocusLost?.cause !== cause) {
          log.warn(`${TAG} REALTIME_FOCUS_SOURCE_DEAD_OVERLAY_SHOWN`, { clientId, cause, checks: deadChecks });
          set({ realtimeFocusLost: { clientId, cause } });
        }
      }
      pollSource(clientId, fence);
    }, SOURCE_POLL_MS);
  }

  function startFirstFrameTimer(clientId: string, fence: number) {
    firstFrameTimer = timers.setTimeout(() => {
      firstFrameTimer = null;
      if (fence !== generation || state.selectedStream?.clientId !== clientId) return;
      const render = renderOf(clientId);
      if (render.state === 'ready' || hasLiveVideoTrack(deps.realtimeMediaOf(clientId) ?? streamOf(clientId)?.stream))
        return;
      log.warn(`${TAG} REALTIME_ENTRY_FIRST_FRAME_TIMEOUT`, { clientId, reason: render.reason });
      deps.recordReceiveFailure('realtime_fullscreen', {
        clientId,
        reason: 'first-frame-timeout',
        renderReason: render.reason,
        timeoutMs: FIRST_FRAME_TIMEOUT_MS,
      });
    }, FIRST_FRAME_TIMEOUT_MS);
  }

  async function run<T>(work: () => Promise<T>): Promise<T> {
    transitions += 1;
    try {
      return await work();
    } finally {
      transitions -= 1;
      promote();
    }
  }

  async function selectStream(stream: ActiveStreamRecord): Promise<boolean> {
    const clientId = stream.clientId;
    if (transitions > 0) {
      log.log(`${TAG} Selection refused: another transition runs`, { clientId });
      return false;
    }
    const fence = ++generation;
    stopTimers();
    committed = false;
    const context = 'focused-realtime-select';
    deps.intents.primeRealtimeAuthorityIntent({ kind: 'focused-realtime', context, targetClientIds: [clientId] });
    const returnTo: Grid = state.selectedStream
      ? (state.wasFromMonitoring ?? 'thumbnail')
      : state.isRealtimeMode
        ? 'realtime'
        : 'thumbnail';
    set({
      selectedStream: { ...stream, autoFullscreen: true },
      wasFromMonitoring: returnTo,
      isMonitoring: false,
      isRealtimeMode: true,
      isRealtimeEntryPending: true,
      realtimeFocusLost: null,
    });
    startFirstFrameTimer(clientId, fence);
    pollSource(clientId, fence);
    deps.setQualityPreference('focused');
    return run(async () => {
      try {
        const answer = await deps.orchestration.enterFocusedRealtime(context, stream);
        if (fence !== generation) {
          log.log(`${TAG} Selection superseded`, { clientId });
          return false;
        }
        if (!answer.isRealtimeMode) {
          log.warn(`${TAG} REALTIME_SELECT_BLOCKED_BY_BARRIER`, { clientId });
          stopTimers();
          set({ ...restoreOf(returnTo), isRealtimeEntryPending: false });
          deps.setQualityPreference(returnTo === 'realtime' ? 'realtime-all' : 'adaptive');
          return false;
        }
        const live =
          deps
            .activeStreams()
            .find(
              (entry) =>
                entry.clientId === clientId &&
                typeof entry.sessionId === 'string' &&
                entry.sessionId !== '' &&
                entry.authoritativeSource !== DC_THUMBNAIL_SOURCE,
            ) ?? stream;
        set({ selectedStream: { ...live, autoFullscreen: true } });
        noteFocusedRender(clientId);
        deps.onStreamSelect?.(live);
        return true;
      } catch (error) {
        log.warn(`${TAG} Focused realtime failed`, { clientId, error: String(error) });
        if (fence === generation) {
          stopTimers();
          set({ ...restoreOf(returnTo), isRealtimeEntryPending: false });
        }
        return false;
      } finally {
        if (fence === generation) deps.intents.clearRealtimeAuthorityIntent();
      }
    });
  }

  const restoreOf = (grid: Grid): Partial<ModeSnapshot> => ({
    selectedStream: null,
    wasFromMonitoring: null,
    isMonitoring: true,
    isRealtimeMode: grid === 'realtime',
    realtimeFocusLost: null,
  });

  async function returnToMonitoring(): Promise<void> {
    const selected = state.selectedStream;
    if (!selected) return;
    const fence = ++generation;
    stopTimers();
    if (!committed) noPromotionUntil = timers.now() + NO_PROMOTION_MS;
    const grid = state.wasFromMonitoring ?? 'thumbnail';
    // An early return keeps watching the student's render: it may still turn ready while the realtime path closes.
    const { [selected.clientId]: _dropped, ...renders } = state.renderStates;
    const keep = grid === 'realtime' || !committed;
    set({ ...restoreOf(grid), isRealtimeEntryPending: false, renderStates: keep ? state.renderStates : renders });
    await run(async () => {
      try {
        await deps.orchestration.returnFromFocusedRealtime('focused-realtime-return', selected);
      } catch (error) {
        log.warn(`${TAG} returnFromFocusedRealtime failed`, { clientId: selected.clientId, error: String(error) });
      }
    });
    if (fence !== generation) return;
    deps.setQualityPreference(grid === 'realtime' ? 'realtime-all' : 'adaptive');
    deps.onReturnFromFullscreen?.();
  }

  async function startAllRealtime(streams: ActiveStreamRecord[], context = 'realtime-grid-start'): Promise<boolean> {
    if (streams.length === 0) return false;
    const ids = streams.map((entry) => entry.clientId);
    const fence = ++generation;
    deps.intents.primeRealtimeAuthorityIntent({ kind: 'realtime-grid', context, targetClientIds: ids });
    const students = [...new Set([...state.realtimeStudents, ...ids])];
    const renders = { ...state.renderStates };
    for (const id of ids) renders[id] = renderOf(id);
    set({ realtimeStudents: students, renderStates: renders });
    deps.setQualityPreference('realtime-all');
    return run(async () => {
      try {
        const answer = await deps.orchestration.startRealtimeGrid(context, streams);
        if (fence !== generation) return false;
        if (!answer.isRealtimeMode) {
          log.warn(`${TAG} REALTIME_GRID_BLOCKED_BY_BARRIER`, { students: ids });
          set({ realtimeStudents: [], isRealtimeMode: false });
          deps.setQualityPreference('adaptive');
          return false;
        }
        set({ isRealtimeMode: true, isMonitoring: true });
        return true;
      } catch (error) {
        log.warn(`${TAG} Realtime grid failed`, { error: String(error) });
        if (fence === generation) set({ realtimeStudents: [], isRealtimeMode: false });
        return false;
      } finally {
        if (fence === generation) deps.intents.clearRealtimeAuthorityIntent();
      }
    });
  }

  function addRealtimeStreams(streams: ActiveStreamRecord[]): Promise<boolean> {
    if (timers.now() < noPromotionUntil) return Promise.resolve(false);
    const known = new Set(state.realtimeStudents);
    const fresh = streams.filter((entry) => !known.has(entry.clientId));
    return startAllRealtime(fresh, 'realtime-grid-add');
  }

  async function stopAllRealtime(): Promise<void> {
    ++generation;
    // The grid's students go back to thumbnails, whether or not they are still on the active-stream list.
    const students = [...state.realtimeStudents];
    deps.setQualityPreference('adaptive');
    set({ isRealtimeMode: false, isMonitoring: true, realtimeStudents: [], renderStates: {} });
    await run(async () => {
      try {
        await deps.orchestration.stopRealtimeGrid('realtime-grid-stop', students);
      } catch (error) {
        log.warn(`${TAG} stopRealtimeGrid failed`, { error: String(error) });
      }
    });
  }

  function toggleRealtimeMode(streams: ActiveStreamRecord[]): Promise<unknown> {
    if (deps.realtimeToggleBlocked()) return Promise.resolve(false);
    return state.isRealtimeMode && !state.selectedStream ? stopAllRealtime() : startAllRealtime(streams);
  }

  // With nothing moving and nobody focused, a realtime mode that holds (or a realtime render that became ready)
  // shows the realtime grid; an early return from a focused view keeps the thumbnails for a while.
  function promote() {
    if (transitions > 0 || state.selectedStream || !state.isMonitoring) return;
    if (deps.intents.getPendingRealtimeAuthorityIntent() !== null) return;
    if (timers.now() < noPromotionUntil) return;
    const anyReady = Object.values(state.renderStates).some((render) => render.state === 'ready');
    if (anyReady && !state.isRealtimeMode) set({ isRealtimeMode: true });
  }

  /** The active streams or their pictures changed: render states follow, and the grid may be promoted. */
  function refresh() {
    const focused = state.selectedStream?.clientId;
    if (focused) noteFocusedRender(focused);
    const tracked = new Set([...state.realtimeStudents, ...Object.keys(state.renderStates)]);
    if (focused) tracked.delete(focused);
    if (tracked.size > 0) {
      const renders = { ...state.renderStates };
      for (const id of tracked) renders[id] = renderOf(id);
      set({ renderStates: renders });
    }
    promote();
  }

  function enterMonitoring() {
    if (state.isMonitoring) return;
    set({ isMonitoring: true });
    deps.onEnterMonitoring?.();
  }

  function exitMonitoring() {
    if (!state.isMonitoring) return;
    set({ isMonitoring: false });
    deps.onExitMonitoring?.();
  }

  function reset(options: { unmounting?: boolean; keepMonitoring?: boolean } = {}) {
    ++generation;
    stopTimers();
    committed = false;
    noPromotionUntil = 0;
    deps.intents.clearRealtimeAuthorityIntent();
    state = { ...EMPTY, isMonitoring: !options.unmounting && options.keepMonitoring === true };
    for (const listener of listeners) listener();
  }

  return {
    getSnapshot: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    selectStream,
    returnToMonitoring,
    /** The selected stream follows the active list (a new receive session, a changed record). */
    syncSelectedStream() {
      const selected = state.selectedStream;
      if (!selected) return;
      const current = streamOf(selected.clientId);
      if (current && current !== selected) set({ selectedStream: { ...current, autoFullscreen: true } });
    },
    enterMonitoring,
    exitMonitoring,
    toggleMonitoring: () => (state.isMonitoring ? exitMonitoring() : enterMonitoring()),
    startAllRealtime: (streams: ActiveStreamRecord[]) => startAllRealtime(streams),
    addRealtimeStreams,
    stopAllRealtime,
    toggleRealtimeMode,
    refresh,
    reset,
    dispose: () => reset({ unmounting: true }),
  };
}

export type MonitoringMode = ReturnType<typeof createMonitoringMode>;
