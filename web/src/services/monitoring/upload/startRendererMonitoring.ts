// The monitoring start-up of the main page, run once: settings, consent, the upload behind the facade, the
// start-up probe, the replay of fatal reports, the crash handlers and the memory sampler.
import { getAppVersionAsync } from '../../bridge/appVersion';
import { invoke } from '../../bridge/invoke';
import { currentServiceEndpoints, loadServiceEndpoints } from '../../endpoints';
import { serviceFetch } from '../../http/api';
import { realTimers } from '../../http/timers';
import { currentAccessToken } from '../../http/refresh';
import { logBuffer } from '../logBuffer';
import { monitoringLogger, type MonitoringLogger, type MonitoringOptions } from '../monitoringLogger';
import { sameOrigin } from '../origin';
import { gzipText, type NativeLogEntry } from './attachments';
import { createCrashCapture } from './crashCapture';
import { createMemorySampler, type HeapFigures } from './memorySampler';
import { createMonitoringUpload } from './monitoringUpload';
import { createPendingFatals, type PendingFatal } from './pendingFatals';

const PROBE_KEY_PREFIX = 'orvel_monitoring_startup_probe_session_v1:';

// The network debug reporter starts here once its owner registers it.
type Starter = () => void | Promise<void>;
let networkDebugReporter: Starter | null = null;
export function registerNetworkDebugReporter(start: Starter): void {
  networkDebugReporter = start;
}

function sessionStore(): Storage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}

// Once per release and browser session, for the shell's renderer in production.
function sendStartupProbe(logger: MonitoringLogger, platform: string, environment: string, release: string) {
  if (platform !== 'orvel-renderer' || environment !== 'production') return;
  const store = sessionStore();
  const key = PROBE_KEY_PREFIX + release;
  try {
    if (store?.getItem(key) === 'sent') return;
    store?.setItem(key, 'sent');
  } catch {
    // without session storage the probe goes every time
  }
  void logger.info({
    module: 'bootstrap',
    eventCode: 'ORVEL_RENDERER_STARTUP_PROBE',
    message: 'Orvel renderer startup probe',
    sinks: { backend: 'log', orvelLocal: true },
    context: {
      tags: { startup_probe: true, release, environment },
      extra: { startup_probe: true, release, environment, platform },
    },
  });
}

const pageHeap = (): HeapFigures | null => {
  const memory = (performance as unknown as { memory?: HeapFigures }).memory;
  return memory && typeof memory.usedJSHeapSize === 'number' ? memory : null;
};

function pageUpload(logger: MonitoringLogger) {
  const fatals = createPendingFatals({
    now: () => Date.now(),
    random: Math.random,
    consentGranted: () => logger.isConsentGranted(),
  });
  const serviceUrl = () => currentServiceEndpoints().serviceUrl;
  const upload = createMonitoringUpload({
    timers: realTimers,
    fatals,
    ingest: {
      post: (url, init) => serviceFetch(url, init),
      serviceUrl,
      accessToken: currentAccessToken,
      warn: (message) => console.warn(message),
      lifecycle: typeof document === 'undefined' ? undefined : { document, window },
    },
    attachments: {
      logRecords: () => logBuffer.records(),
      routedEvents: () =>
        logger.getRecentEventTrail().map((entry) => ({ ...entry, timestampMs: Date.parse(entry.timestamp) })),
      nativeRecent: () => invoke<NativeLogEntry[]>('logging_get_recent', { count: 1000 }),
      consentFloor: () => logger.getConsentFloor(),
      consentFloorRestored: () => logger.whenConsentFloorRestored(),
      post: (url, init) => serviceFetch(url, init),
      bearer: async (url) => (sameOrigin(url, serviceUrl()) ? currentAccessToken() : null),
      gzip: gzipText,
      uuid: () => crypto.randomUUID(),
      warn: (message) => console.warn(message),
    },
  });
  return { ...upload, fatals };
}

// The page's one upload and crash capture, made on first use: by the start-up, or by a fatal-report function
// called before it.
let page: ReturnType<typeof pageUpload> | null = null;
const pageParts = () => (page ??= pageUpload(monitoringLogger));
let crashCapture: ReturnType<typeof createCrashCapture> | null = null;
const pageCrashes = () =>
  (crashCapture ??= createCrashCapture({
    logger: monitoringLogger,
    fatals: pageParts().fatals,
    now: () => Date.now(),
    target: window,
  }));

// The page's pending fatal reports (kept in local storage across a crash, only while consent is granted).
/** @public */
export const storePendingFatal = (report: Omit<PendingFatal, 'id'>): string | null =>
  pageParts().fatals.storePendingFatal(report);
/** @public */
export const removePendingFatal = (id: string): void => pageParts().fatals.removePendingFatal(id);
/** @public */
export const clearPendingFatals = (): void => pageParts().fatals.clearPendingFatals();
// Reports every pending fatal report as recovered (each removed once its upload is accepted); without consent they
// are deleted.
export const replayPendingFatals = (): void => pageCrashes().replayPendingFatals();

let started: Promise<void> | null = null;

export function startRendererMonitoring(options: MonitoringOptions = {}): Promise<void> {
  started ??= (async () => {
    const logger = monitoringLogger;
    const release = options.release ?? (await getAppVersionAsync());
    const endpoints = await loadServiceEndpoints();
    const merged: MonitoringOptions = {
      platform: 'orvel-renderer',
      environment: 'production',
      release,
      ...options,
      ingest: { url: endpoints.ingestUrl, enabled: true, ...(options.ingest ?? {}) },
    };
    const upload = pageParts();
    logger.setUploader(upload.uploader);
    await logger.refreshConsent();
    await logger.initialize(merged);
    await logger.applyRuntimeSettings(merged);
    try {
      await networkDebugReporter?.();
    } catch (error) {
      console.warn('[RendererMonitoring] Network debug reporter failed to start:', error);
    }
    sendStartupProbe(logger, merged.platform ?? 'orvel-renderer', merged.environment ?? 'production', String(release));
    replayPendingFatals();
    pageCrashes().install();
    createMemorySampler({
      timers: realTimers,
      heap: pageHeap,
      log: (severity, event) => void logger.log(severity, event),
    }).start();
  })();
  return started;
}
