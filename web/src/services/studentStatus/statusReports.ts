// Status reports: what a student's device says about itself (collected from the shell's device-status calls) and how
// the host folds incoming reports into its view of each student. Pure functions; time comes from the caller.

/** What a device says about itself, in a report and in the host's view alike. */
interface DeviceFields {
  batteryLevel: number;
  batteryCharging: boolean;
  isPc: boolean;
  foregroundApp: string | null;
  foregroundAppIcon: string | null;
  runningApps: string[];
  screenInteractive: boolean;
  keyguardLocked: boolean;
  screenSharePermissionPending: boolean;
}

export interface StudentDeviceStatus extends DeviceFields {
  handRaised: boolean;
  handRaisedAt: number | null;
  lastUpdated: number;
}

export interface StatusReport extends DeviceFields {
  roomId: number;
  clientId: string;
  timestamp: number;
}

/** The shell's device-status calls; each may fail on its own. */
export interface DeviceStatusPort {
  battery(): Promise<unknown>;
  foregroundAppInfo(): Promise<unknown>;
  runningApps(): Promise<unknown>;
}

// An identical report within this long of the previous one changes nothing.
export const DUPLICATE_REPORT_MS = 2_000;

type Json = Record<string, unknown>;
const record = (value: unknown): Json => (typeof value === 'object' && value !== null ? (value as Json) : {});
const textOrNull = (value: unknown) => (typeof value === 'string' && value.trim() ? value : null);
const settle = (call: () => Promise<unknown>) =>
  Promise.resolve()
    .then(call)
    .catch(() => null);

export function emptyStatus(now: number): StudentDeviceStatus {
  return {
    batteryLevel: -1,
    batteryCharging: false,
    isPc: true,
    foregroundApp: null,
    foregroundAppIcon: null,
    runningApps: [],
    screenInteractive: true,
    keyguardLocked: false,
    screenSharePermissionPending: false,
    handRaised: false,
    handRaisedAt: null,
    lastUpdated: now,
  };
}

/**
 * Collects one report. The battery level counts only as a number of at least 0; otherwise the device is a PC
 * without a battery (-1). The icon goes out only when the foreground application changed since `lastApp`.
 */
export async function collectReport(
  device: DeviceStatusPort,
  ids: { roomId: number; clientId: string },
  lastApp: string | null | undefined,
  now: number,
): Promise<StatusReport> {
  const [battery, foreground, running] = await Promise.all([
    settle(() => device.battery()),
    settle(() => device.foregroundAppInfo()),
    settle(() => device.runningApps()),
  ]);
  const level = record(battery).level;
  const hasLevel = typeof level === 'number' && Number.isFinite(level) && level >= 0;
  const app = textOrNull(record(foreground).name);
  return {
    roomId: ids.roomId,
    clientId: ids.clientId,
    batteryLevel: hasLevel ? level : -1,
    batteryCharging: record(battery).charging === true,
    isPc: !hasLevel,
    foregroundApp: app,
    foregroundAppIcon: app !== lastApp ? textOrNull(record(foreground).iconDataUrl) : null,
    runningApps: Array.isArray(running) ? running.filter((name): name is string => typeof name === 'string') : [],
    screenInteractive: true,
    keyguardLocked: false,
    screenSharePermissionPending: false,
    timestamp: now,
  };
}

const sameList = (a: string[], b: string[]) => a.length === b.length && a.every((item, i) => item === b[i]);
const REPORTED_FIELDS = [
  'batteryLevel',
  'batteryCharging',
  'isPc',
  'foregroundApp',
  'screenInteractive',
  'keyguardLocked',
  'screenSharePermissionPending',
] as const;

// Students name whatever runs on their machines: the book keeps the icons of the applications seen most recently.
export const MAX_APP_ICONS = 128;

/** Remembers the icon of each application, so reports that omit it still show one. */
export class IconBook {
  private readonly icons = new Map<string, string>();
  take(app: string | null, icon: string | null): string | null {
    if (!app) return icon;
    const known = icon || this.icons.get(app) || null;
    if (known === null) return null;
    // Map order is the order of use: the first entry is the one seen longest ago.
    this.icons.delete(app);
    this.icons.set(app, known);
    if (this.icons.size > MAX_APP_ICONS) this.icons.delete(this.icons.keys().next().value!);
    return known;
  }
  clear(): void {
    this.icons.clear();
  }
}

/**
 * The host's next status of a student after a report, or null when the report changes nothing (identical to the
 * previous one within 2 s). A report without a foreground application keeps the previous one once.
 */
export function foldReport(
  previous: StudentDeviceStatus | undefined,
  raw: unknown,
  icons: IconBook,
  keptNullOnce: Set<string>,
  clientId: string,
  now: number,
): StudentDeviceStatus | null {
  const data = record(raw);
  const level = typeof data.batteryLevel === 'number' ? data.batteryLevel : -1;
  let app = textOrNull(data.foregroundApp);
  if (app === null && previous?.foregroundApp && !keptNullOnce.has(clientId)) {
    keptNullOnce.add(clientId);
    app = previous.foregroundApp;
  } else if (app !== null) {
    keptNullOnce.delete(clientId);
  }
  const next: StudentDeviceStatus = {
    ...(previous ?? emptyStatus(now)),
    batteryLevel: level,
    batteryCharging: data.batteryCharging === true,
    isPc: typeof data.isPc === 'boolean' ? data.isPc : level < 0,
    foregroundApp: app,
    foregroundAppIcon: icons.take(app, textOrNull(data.foregroundAppIcon)),
    runningApps: Array.isArray(data.runningApps)
      ? data.runningApps.filter((name): name is string => typeof name === 'string')
      : [],
    screenInteractive: data.screenInteractive !== false,
    keyguardLocked: data.keyguardLocked === true,
    screenSharePermissionPending: data.screenSharePermissionPending === true,
    lastUpdated: now,
  };
  if (
    previous &&
    now - previous.lastUpdated < DUPLICATE_REPORT_MS &&
    REPORTED_FIELDS.every((field) => previous[field] === next[field]) &&
    sameList(previous.runningApps, next.runningApps)
  ) {
    return null;
  }
  return next;
}
