// A monitoring logger on fake time with recorded sinks, for the tests of this folder.
import type { ConsentStore } from '../services/monitoring/consent';
import { createEchoGuard } from '../services/monitoring/echoGuard';
import { createLogBuffer } from '../services/monitoring/logBuffer';
import { createMonitoringLogger } from '../services/monitoring/monitoringLogger';
import type { MonitoringUploader, PreparedAttachment, RoutedEvent, UploadEvent } from '../services/monitoring/uploader';
import { createUserActionTracker } from '../services/monitoring/userActionTracker';

export const T0 = Date.UTC(2026, 2, 2, 9, 0, 0);

export function monitoringHarness(options: { serviceUrl?: string; sendInDev?: string } = {}) {
  const clock = { now: T0 };
  const printed: { level: string; args: unknown[] }[] = [];
  const invoked: { command: string; args: Record<string, unknown> | undefined }[] = [];
  const failing = new Set<string>();
  const uploaded: UploadEvent[] = [];
  const attachmentAsks: RoutedEvent[] = [];
  const accepted: (() => void)[] = [];
  const store = { consent: false, grantedAt: 0, deviceId: null as string | null, nextId: 1 };
  const gates: Partial<Record<keyof ConsentStore, Promise<void>>> = {};
  const pause = async (name: keyof ConsentStore) => {
    const gate = gates[name];
    if (gate) await gate;
  };

  const consent: ConsentStore = {
    read: async () => (await pause('read'), store.consent),
    write: async (granted, now) => {
      await pause('write');
      store.consent = granted;
      store.grantedAt = granted ? now : 0;
      return true;
    },
    grantedAt: async () => (await pause('grantedAt'), store.grantedAt || null),
    readDeviceId: async () => (await pause('readDeviceId'), store.deviceId),
    writeDeviceId: async (id) => {
      await pause('writeDeviceId');
      store.deviceId = id;
      return true;
    },
    newDeviceId: () => `00000000-0000-4000-8000-${String(store.nextId++).padStart(12, '0')}`,
  };

  const uploader: MonitoringUploader & { enabled: boolean; attachment: PreparedAttachment | null } = {
    enabled: false,
    attachment: null,
    setEnabled(enabled) {
      this.enabled = enabled;
    },
    configure: () => undefined,
    logEvent: (event, onAccepted) => {
      uploaded.push(event);
      if (onAccepted) accepted.push(onAccepted);
    },
    prepareLocalLogAttachment(event) {
      attachmentAsks.push(event);
      return this.attachment;
    },
    cancelAttachments: () => undefined,
    clearPendingFatals: () => undefined,
  };

  const record =
    (level: string) =>
    (...args: unknown[]) =>
      void printed.push({ level, args });
  const now = () => clock.now;
  const logger = createMonitoringLogger({
    now,
    console: { debug: record('debug'), info: record('info'), warn: record('warn'), error: record('error') },
    invoke: async (command, args) => {
      invoked.push({ command, args });
      if (failing.has(command)) throw `${command} failed`;
      return null;
    },
    consent,
    logBuffer: createLogBuffer(now),
    echoGuard: createEchoGuard(now, (fn) => fn()),
    userActions: createUserActionTracker(now, () => 0.5),
    build: {
      ingestUrl: () => `${options.serviceUrl ?? 'https://api.example.org'}/api/v1/admin/monitoring/ingest`,
      ingestEnabled: 'true',
      sendInDev: options.sendInDev ?? 'false',
    },
    serviceUrl: () => options.serviceUrl ?? 'https://api.example.org',
    accessToken: async () => 'bearer-token',
  });
  logger.setUploader(uploader);

  return {
    logger,
    clock,
    advance: (ms: number) => void (clock.now += ms),
    printed,
    invoked,
    failing,
    uploaded,
    uploadedCodes: () => uploaded.map((event) => event.eventCode),
    attachmentAsks,
    accepted,
    store,
    gates,
    uploader,
    callsOf: (command: string) => invoked.filter((call) => call.command === command).map((call) => call.args),
  };
}

// A promise and the function that settles it.
export function gate(): { promise: Promise<void>; open: () => void } {
  let open!: () => void;
  const promise = new Promise<void>((resolve) => (open = resolve));
  return { promise, open };
}
