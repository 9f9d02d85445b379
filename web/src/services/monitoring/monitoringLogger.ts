// `monitoringLogger`, the telemetry facade of the page, and `recordMonitoringEvent`, its short form. Builds routed
// events, keeps the consent (ordered by generation) with the telemetry device id, and tells the native side the
// ingest settings, the bearer for the ingest and the consent. Nothing here throws to its caller.
import { invoke } from '../bridge/invoke';
import { getReleaseName, normalizeEnvironment } from '../bridge/appVersion';
import { getMonitoringPlatform } from '../bridge/platform';
import { currentServiceEndpoints } from '../endpoints';
import { StorageHelper } from '../storage/storageHelper';
import { EVENT_CATALOGUE, type Severity } from './catalogue';
import { storedConsent, type ConsentStore } from './consent';
import { echoGuard, type EchoGuard } from './echoGuard';
import { logBuffer as pageLogBuffer, type LogBuffer } from './logBuffer';
import { normalizeOrigin } from './origin';
import { MonitoringRouter, type RouterConsole } from './router';
import { noUploader, type EventSinks, type MonitoringUploader, type RoutedEvent } from './uploader';
import { userActionTracker as pageUserActions, type UserActionTracker } from './userActionTracker';

interface MonitoringContextInput {
  sessionId?: string;
  roomId?: string | number;
  clientId?: string;
  peerId?: string;
  handled?: boolean;
  tags?: Record<string, string | number | boolean>;
  extra?: Record<string, unknown>;
}

export interface MonitoringEventInput {
  module?: string;
  eventCode: string;
  message: string;
  error?: Error;
  origin?: string;
  sinks?: EventSinks;
  context?: MonitoringContextInput;
}

export interface MonitoringOptions {
  release?: string | null;
  environment?: string | null;
  platform?: string;
  ingest?: { url?: string | null; enabled?: boolean };
}

export interface RoomScope {
  roomId: string | number;
  role: string;
}

export interface TrailQuery {
  pattern?: string;
  limit?: number;
}

export interface LoggerDeps {
  now(): number;
  console: RouterConsole;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  consent: ConsentStore;
  logBuffer: LogBuffer;
  echoGuard: EchoGuard;
  userActions: UserActionTracker;
  // Build settings; `sendInDev` and `ingestEnabled` are the texts of their variables.
  build: { ingestUrl(): string | null; ingestEnabled: string | undefined; sendInDev: string | undefined };
  serviceUrl(): string;
  accessToken(): Promise<string | null>;
}

type Channel = 'orvel-tolvic' | 'orvel-tolvic-auth' | 'orvel-tolvic-config';

interface Settings {
  release: string | null;
  environment: string;
  platform: string;
  ingestUrl: string | null;
  ingestEnabled: boolean;
}

export function createMonitoringLogger(deps: LoggerDeps) {
  let uploader: MonitoringUploader = noUploader;
  const router = new MonitoringRouter({
    now: deps.now,
    console: deps.console,
    nativeLog: (command, args) => deps.invoke(command, args),
    uploader: () => uploader,
    logBuffer: deps.logBuffer,
    printing: (print) => deps.echoGuard.printing(print),
  });

  let initialized = false;
  let runtimeSettingsApplied = false;
  // Defaults are taken at the first initialisation, when the page knows its addresses and version.
  let settings: Settings = {
    release: null,
    environment: 'production',
    platform: getMonitoringPlatform(),
    ingestUrl: null,
    ingestEnabled: deps.build.ingestEnabled !== 'false',
  };
  let roomScope: RoomScope | null = null;
  let consentGeneration = 0;
  let consentGranted = false;
  let deviceIdNeedsReplacement = false;
  const reportedChannels = new Set<Channel>();

  function defaultSettings(options: MonitoringOptions): Settings {
    return {
      release: options.release !== undefined ? null : getReleaseName(getMonitoringPlatform(), 'production'),
      environment: 'production',
      platform: getMonitoringPlatform(),
      ingestUrl: deps.build.ingestUrl(),
      ingestEnabled: deps.build.ingestEnabled !== 'false',
    };
  }

  const selfDiag = (channel: Channel) => {
    if (reportedChannels.has(channel)) return;
    reportedChannels.add(channel);
    deps.echoGuard.printing(() =>
      deps.console.warn(`[monitoring-selfdiag] CONSENT_PROPAGATION_FAILED channel=${channel}`),
    );
  };

  const send = async (channel: Channel, command: string, args: Record<string, unknown>) => {
    try {
      await deps.invoke(command, args);
    } catch {
      selfDiag(channel);
    }
  };

  const uploadAllowed = () =>
    (settings.environment === 'production' || deps.build.sendInDev === 'true') &&
    !!settings.ingestUrl &&
    settings.ingestEnabled;

  // The bearer goes to the ingest only when the ingest is on the service's own origin.
  async function authFor(token: string | null): Promise<{ token: string | null; origin: string | null }> {
    const origin = normalizeOrigin(deps.serviceUrl());
    const sameOrigin = origin !== null && normalizeOrigin(settings.ingestUrl) === origin;
    return { token: sameOrigin && token ? token : null, origin };
  }

  async function propagateSettings(): Promise<void> {
    const url = settings.ingestUrl || null;
    router.environment = settings.environment;
    router.platform = settings.platform;
    try {
      const { release, environment, platform } = settings;
      uploader.configure({ url, release, environment, platform });
    } catch {
      // the uploader reports its own failures
    }
    await send('orvel-tolvic-config', 'monitoring_configure', {
      url,
      enabled: settings.ingestEnabled && !!url,
      release: settings.release || null,
      environment: settings.environment || null,
    });
    let token: string | null;
    try {
      token = await deps.accessToken();
    } catch {
      token = null;
    }
    await send('orvel-tolvic-auth', 'monitoring_set_auth', await authFor(token));
  }

  function merge(options: MonitoringOptions): void {
    settings = {
      release: options.release !== undefined ? options.release : settings.release,
      environment: options.environment ? normalizeEnvironment(options.environment) : settings.environment,
      platform: options.platform ?? settings.platform,
      ingestUrl: options.ingest?.url !== undefined ? (options.ingest.url ?? '').trim() || null : settings.ingestUrl,
      ingestEnabled: options.ingest?.enabled ?? settings.ingestEnabled,
    };
  }

  async function initialize(options: MonitoringOptions = {}): Promise<void> {
    if (!initialized) settings = defaultSettings(options);
    initialized = true;
    merge(options);
    await propagateSettings();
    await followSettings();
  }

  async function applyRuntimeSettings(options: MonitoringOptions = {}): Promise<void> {
    if (!initialized) settings = defaultSettings(options);
    initialized = true;
    runtimeSettingsApplied = true;
    merge(options);
    await propagateSettings();
    await followSettings();
  }

  // The consent floor while it is restored from the stored grant time: attachments wait for it, or they could cut
  // their lines at no floor (or a stale one) and send what the consent never covered.
  let floorRestores = 0;
  let floorRestored: { promise: Promise<void>; resolve: () => void } | null = null;
  async function restoringFloor<T>(work: () => Promise<T>): Promise<T> {
    if (floorRestores++ === 0) {
      let resolve!: () => void;
      const promise = new Promise<void>((done) => (resolve = done));
      floorRestored = { promise, resolve };
    }
    try {
      return await work();
    } finally {
      if (--floorRestores === 0) {
        floorRestored?.resolve();
        floorRestored = null;
      }
    }
  }
  const whenConsentFloorRestored = (): Promise<void> => floorRestored?.promise ?? Promise.resolve();

  // Settings that now allow or forbid upload take effect for a consent already given.
  async function followSettings(): Promise<void> {
    if (!consentGranted) return;
    if (!uploadAllowed()) {
      router.disableUpload();
    } else if (!router.isUploadEnabled()) {
      await restoringFloor(async () => {
        const generation = consentGeneration;
        const grantedAt = await deps.consent.grantedAt();
        if (generation === consentGeneration && consentGranted) router.enableUploadAtStartup(grantedAt);
      });
    }
  }

  // ---- consent

  async function applyConsent(granted: boolean, generation: number, trigger: 'user' | 'startup-restore') {
    const current = () => generation === consentGeneration;
    if (!current()) return;
    consentGranted = granted;
    if (!granted) {
      router.deviceId = null;
      deviceIdNeedsReplacement = true;
      try {
        uploader.clearPendingFatals();
      } catch {
        // nothing pending can outlive the withdrawal: the uploader drops them with its queue
      }
      router.disableUpload();
      await send('orvel-tolvic', 'monitoring_set_consent', { enabled: false, deviceId: null });
      // The next consent starts with an id that was never sent with this one.
      const fresh = deps.consent.newDeviceId();
      if (current()) await deps.consent.writeDeviceId(fresh);
      if (current()) deviceIdNeedsReplacement = false;
      return;
    }
    let grantedAt: number | null = null;
    if (trigger === 'startup-restore') {
      grantedAt = await deps.consent.grantedAt();
      if (!current()) return;
    }
    let deviceId = deviceIdNeedsReplacement ? null : await deps.consent.readDeviceId();
    if (!current()) return;
    if (!deviceId) {
      deviceId = deps.consent.newDeviceId();
      await deps.consent.writeDeviceId(deviceId);
      if (!current()) return;
      deviceIdNeedsReplacement = false;
    }
    if (uploadAllowed()) {
      if (trigger === 'user') router.enableUploadByUser();
      else router.enableUploadAtStartup(grantedAt);
    }
    router.deviceId = deviceId;
    await send('orvel-tolvic', 'monitoring_set_consent', { enabled: true, deviceId });
  }

  async function setConsent(granted: boolean): Promise<void> {
    const generation = ++consentGeneration;
    try {
      await deps.consent.write(granted, deps.now());
      await applyConsent(granted, generation, 'user');
    } catch (error) {
      deps.console.error('[MonitoringConsent] Failed to apply consent:', error);
    }
  }

  async function refreshConsent(): Promise<void> {
    const generation = ++consentGeneration;
    try {
      await restoringFloor(async () => {
        const granted = await deps.consent.read();
        await applyConsent(granted, generation, 'startup-restore');
      });
    } catch (error) {
      deps.console.error('[MonitoringConsent] Failed to check consent status:', error);
    }
  }

  // ---- events

  function routedEvent(severity: Severity, input: MonitoringEventInput): RoutedEvent {
    const context = input.context ?? {};
    const tags: Record<string, string | number | boolean> = {};
    if (settings.release) tags.release = settings.release;
    tags.environment = settings.environment;
    if (roomScope) {
      tags.room_id = String(roomScope.roomId);
      tags.user_role = roomScope.role;
    }
    // A catalogued code carries its domain, by which the service's console groups the events.
    const catalogued = EVENT_CATALOGUE.get(input.eventCode);
    if (catalogued) tags.event_domain = catalogued.domain;
    Object.assign(tags, context.tags ?? {});
    const roomId = context.roomId ?? (roomScope ? roomScope.roomId : undefined);
    return {
      severity,
      eventCode: input.eventCode,
      message: input.message,
      error: input.error,
      platform: settings.platform,
      origin: input.origin ?? 'js-router',
      sinks: input.sinks,
      context: {
        module: input.module,
        release: settings.release ?? undefined,
        sessionId: context.sessionId ?? deps.userActions.getSessionId(),
        roomId: roomId === undefined ? undefined : String(roomId),
        clientId: context.clientId,
        peerId: context.peerId,
        handled: context.handled,
        tags,
        extra: context.extra,
      },
    };
  }

  async function log(severity: Severity, input: MonitoringEventInput, onAccepted?: () => void): Promise<void> {
    try {
      deps.echoGuard.remember(input.eventCode, input.message);
      if (!initialized) void initialize();
      router.route(routedEvent(severity, input), onAccepted);
    } catch {
      // logging never fails its caller
    }
  }

  function getRecentEventTrail(query: TrailQuery = {}) {
    const limit = Math.min(300, Math.max(1, Math.floor(query.limit ?? 300)));
    let matches: (text: string) => boolean = () => true;
    if (query.pattern) {
      const needle = query.pattern.toLowerCase();
      try {
        const pattern = new RegExp(query.pattern, 'i');
        matches = (text) => pattern.test(text);
      } catch {
        matches = (text) => text.toLowerCase().includes(needle);
      }
    }
    return router
      .recentEvents()
      .filter((entry) => matches(entry.eventCode) || matches(entry.message))
      .slice(-limit)
      .map(({ timestampMs: _ms, ...rest }) => rest);
  }

  return {
    debug: (event: MonitoringEventInput) => log('debug', event),
    info: (event: MonitoringEventInput) => log('info', event),
    warn: (event: MonitoringEventInput) => log('warn', event),
    error: (event: MonitoringEventInput) => log('error', event),
    fatal: (event: MonitoringEventInput) => log('fatal', event),
    log,
    reportRecoveredFatal: (event: MonitoringEventInput, onAccepted: () => void) => log('error', event, onAccepted),
    captureComponentError(error: unknown, module: string, extra: Record<string, unknown> = {}): Promise<void> {
      const message = error instanceof Error && error.message ? error.message : 'Component error';
      return log('error', {
        module,
        eventCode: 'VORDA_COMPONENT_ERROR',
        message,
        error: error instanceof Error ? error : undefined,
        origin: 'js-error-boundary',
        context: {
          handled: true,
          extra: {
            release: settings.release,
            environment: settings.environment,
            user_actions: deps.userActions.getActions(),
            session_id: deps.userActions.getSessionId(),
            ...extra,
          },
        },
      });
    },
    initialize,
    applyRuntimeSettings,
    isInitialized: () => initialized,
    isRuntimeSettingsApplied: () => runtimeSettingsApplied,
    setConsent,
    refreshConsent,
    isConsentGranted: () => consentGranted,
    setRoomScope(scope: RoomScope | null): void {
      roomScope = scope;
    },
    setVerboseUntil: (until: number | null) => router.setVerboseUntil(until),
    isVerboseArmed: () => router.isVerboseArmed(),
    getRecentEventTrail,
    getProblemEventCount: () => router.getProblemEventCount(),
    // The ingest and attachment side, installed by the telemetry upload.
    setUploader(next: MonitoringUploader): void {
      uploader = next;
      uploader.setEnabled(router.isUploadEnabled());
    },
    getConsentFloor: () => router.getConsentFloor(),
    // Settles at once unless the floor is being restored from the stored consent; then when that is done.
    whenConsentFloorRestored,
    isUploadEnabled: () => router.isUploadEnabled(),
    // Repeats the ingest credentials for the native side after the access token changed.
    async onAccessTokenChanged(token: string | null): Promise<void> {
      await send('orvel-tolvic-auth', 'monitoring_set_auth', await authFor(token));
    },
  };
}

export type MonitoringLogger = ReturnType<typeof createMonitoringLogger>;

const pageConsole: RouterConsole = {
  debug: (...args) => console.debug(...args),
  info: (...args) => console.info(...args),
  warn: (...args) => console.warn(...args),
  error: (...args) => console.error(...args),
};

export const monitoringLogger: MonitoringLogger = createMonitoringLogger({
  now: () => Date.now(),
  console: pageConsole,
  invoke: (command, args) => invoke(command, args),
  consent: storedConsent,
  logBuffer: pageLogBuffer,
  echoGuard,
  userActions: pageUserActions,
  build: {
    ingestUrl: () => currentServiceEndpoints().ingestUrl,
    ingestEnabled: import.meta.env.VORDA_APP_MONITORING_INGEST_ENABLED,
    sendInDev: import.meta.env.VORDA_APP_MONITORING_SEND_IN_DEV,
  },
  serviceUrl: () => currentServiceEndpoints().serviceUrl,
  accessToken: () => StorageHelper.getItem<string>('accessToken'),
});

export interface MonitoringEventOptions {
  roomId?: string | number;
  clientId?: string;
  peerId?: string;
  reason?: string;
  extra?: Record<string, unknown>;
}

function asError(error: unknown): Error | undefined {
  if (error === undefined || error === null) return undefined;
  if (error instanceof Error) return error;
  if (typeof error === 'string') return new Error(error);
  try {
    return new Error(JSON.stringify(error));
  } catch {
    return new Error(String(error));
  }
}

// The short form: "error" or else warn, handled, the reason as tags.failure_reason.
export function recordMonitoringEvent(
  level: string,
  module: string,
  eventCode: string,
  message: string,
  error?: unknown,
  options: MonitoringEventOptions = {},
  logger: MonitoringLogger = monitoringLogger,
): Promise<void> {
  return logger.log(level === 'error' ? 'error' : 'warn', {
    module,
    eventCode,
    message,
    error: asError(error),
    context: {
      roomId: options.roomId,
      clientId: options.clientId,
      peerId: options.peerId,
      handled: true,
      tags: options.reason !== undefined ? { failure_reason: options.reason } : undefined,
      extra: options.extra,
    },
  });
}
