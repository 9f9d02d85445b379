// The telemetry consent record and the telemetry device id, kept through StorageHelper. An unreadable consent counts
// as not granted.
import { makeUuidV4 } from '../storage/deviceId';
import { StorageHelper } from '../storage/storageHelper';

const CONSENT_KEYS = {
  consent: 'diagnostic_data_consent',
  grantedAt: 'diagnostic_data_consent_granted_at',
  deviceId: 'diagnostics_device_id',
} as const;

const TELEMETRY_DEVICE_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const isTelemetryDeviceId = (value: unknown): value is string =>
  typeof value === 'string' && TELEMETRY_DEVICE_ID.test(value);

export async function getMonitoringConsent(): Promise<boolean> {
  try {
    return (await StorageHelper.getItem(CONSENT_KEYS.consent)) === true;
  } catch (error) {
    console.error('[MonitoringConsent] Failed to check consent status:', error);
    return false;
  }
}

export async function setMonitoringConsent(granted: boolean, now: number = Date.now()): Promise<boolean> {
  const flagSaved = await StorageHelper.setItem(CONSENT_KEYS.consent, granted);
  const timeSaved = await StorageHelper.setItem(CONSENT_KEYS.grantedAt, granted ? now : 0);
  return flagSaved && timeSaved;
}

// What the logger needs of the stored consent; tests replace it.
export interface ConsentStore {
  read(): Promise<boolean>;
  write(granted: boolean, now: number): Promise<boolean>;
  grantedAt(): Promise<number | null>;
  readDeviceId(): Promise<string | null>;
  writeDeviceId(id: string): Promise<boolean>;
  newDeviceId(): string;
}

export const storedConsent: ConsentStore = {
  read: getMonitoringConsent,
  write: setMonitoringConsent,
  async grantedAt() {
    const value = await StorageHelper.getItem(CONSENT_KEYS.grantedAt);
    return typeof value === 'number' && value > 0 ? value : null;
  },
  async readDeviceId() {
    const value = await StorageHelper.getItem(CONSENT_KEYS.deviceId);
    return isTelemetryDeviceId(value) ? value : null;
  },
  writeDeviceId: (id) => StorageHelper.setItem(CONSENT_KEYS.deviceId, id),
  newDeviceId: () => makeUuidV4(),
};
