// `GlobalSessionVisibilityManager`: the visibility manager's diagnostics for a developer console, on the page's
// global scope. Nothing in the application calls it. Sampling every 5 s keeps at most 720 samples (an hour).
import type { Timers } from '../../services/http/timers';
import type { ManagerStatus, RealtimeSession } from './visibilityTypes';

export const SAMPLE_INTERVAL_MS = 5_000;
export const MAX_SAMPLES = 720;

interface Inspectable {
  getCurrentState(): ManagerStatus;
  getSessionStates(): Omit<RealtimeSession, 'sessionInstance'>[];
  addCleanupHook(hook: () => void): () => void;
}

export interface VisibilitySample {
  at: number;
  sessionCount: number;
  surveillanceSessionCount: number;
  visibleSessionCount: number;
  pauseCount: number;
  resumeCount: number;
  skippedOperations: number;
  averageUpdateDurationMs: number;
}

export interface MonitoringComparison {
  samples: number;
  durationMs: number;
  baseline: VisibilitySample;
  latest: VisibilitySample;
  delta: Omit<VisibilitySample, 'at'>;
}

export interface GlobalSessionVisibilityConsole {
  getStatus(): ManagerStatus;
  getSessionStates(): Omit<RealtimeSession, 'sessionInstance'>[];
  generateReport(): string;
  startMonitoring(): boolean;
  stopMonitoring(): MonitoringComparison | null;
  getSamples(): VisibilitySample[];
  help(): string;
}

const HELP = [
  'GlobalSessionVisibilityManager',
  '  getStatus()         the manager state: mode, page, session counts, pause/resume metrics',
  '  getSessionStates()  every realtime session with its visibility state',
  '  generateReport()    a text report of the above',
  '  startMonitoring()   samples the counts and metrics every 5 s (at most 720 samples)',
  '  stopMonitoring()    ends the sampling and compares the last sample with the first',
  '  help()              this text',
].join('\n');

export function createGlobalSessionVisibilityConsole(
  manager: Inspectable,
  timers: Timers,
  log: Pick<Console, 'log'> = console,
): GlobalSessionVisibilityConsole {
  let samples: VisibilitySample[] = [];
  let baseline: VisibilitySample | null = null;
  let timer: unknown = null;

  const sample = (): VisibilitySample => {
    const status = manager.getCurrentState();
    return {
      at: timers.now(),
      sessionCount: status.sessionCount,
      surveillanceSessionCount: status.surveillanceSessionCount,
      visibleSessionCount: status.visibleSessionCount,
      pauseCount: status.metrics.pauseCount,
      resumeCount: status.metrics.resumeCount,
      skippedOperations: status.metrics.skippedOperations,
      averageUpdateDurationMs: status.metrics.averageUpdateDurationMs,
    };
  };

  const tick = () => {
    samples.push(sample());
    if (samples.length > MAX_SAMPLES) samples = samples.slice(samples.length - MAX_SAMPLES);
    timer = timers.setTimeout(tick, SAMPLE_INTERVAL_MS);
  };

  const stop = (): MonitoringComparison | null => {
    if (timer === null || baseline === null) return null;
    timers.clearTimeout(timer);
    timer = null;
    const latest = sample();
    const first = baseline;
    baseline = null;
    const { at: _a, ...now } = latest;
    const { at: _b, ...then } = first;
    void _a;
    void _b;
    const delta = Object.fromEntries(
      Object.entries(now).map(([key, value]) => [key, value - then[key as keyof typeof then]]),
    ) as MonitoringComparison['delta'];
    return { samples: samples.length, durationMs: latest.at - first.at, baseline: first, latest, delta };
  };

  manager.addCleanupHook(() => void stop());

  return {
    getStatus: () => manager.getCurrentState(),
    getSessionStates: () => manager.getSessionStates(),
    generateReport: () => {
      const status = manager.getCurrentState();
      const lines = [
        'Session visibility report',
        `enabled: ${status.isEnabled} (${status.platform})`,
        `view: ${status.visibilityState.mode}, page ${status.visibilityState.currentPage}, selected ${
          status.visibilityState.selectedSession ?? 'none'
        }`,
        `sessions: ${status.sessionCount} realtime (${status.visibleSessionCount} visible), ${
          status.surveillanceSessionCount
        } surveillance`,
        `pauses: ${status.metrics.pauseCount}, resumes: ${status.metrics.resumeCount}, skipped: ${
          status.metrics.skippedOperations
        }, average update: ${status.metrics.averageUpdateDurationMs.toFixed(1)} ms`,
        ...manager.getSessionStates().map((s) => `  ${s.sessionId} [${s.type}] ${s.state} client ${s.clientId ?? '?'}`),
      ];
      return lines.join('\n');
    },
    startMonitoring: () => {
      if (timer !== null) return false;
      samples = [];
      baseline = sample();
      samples.push(baseline);
      timer = timers.setTimeout(tick, SAMPLE_INTERVAL_MS);
      log.log('[GlobalSessionVisibilityManager] monitoring started');
      return true;
    },
    stopMonitoring: stop,
    getSamples: () => [...samples],
    help: () => {
      log.log(HELP);
      return HELP;
    },
  };
}
