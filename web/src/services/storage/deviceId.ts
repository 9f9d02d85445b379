// The device identifier (a version-4 UUID kept in the raw local-storage key "deviceId") and the redaction of
// identifiers for log lines.
import { getAppVersion } from '../bridge/appVersion';
import { pageLocalStorage } from './localStore';

const DEVICE_ID_KEY = 'deviceId';
const TAG = '[DeviceIdHelper]';

const randomHex = () => Math.floor(Math.random() * 16);

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx": each x a random hexadecimal digit, y one of 8, 9, a, b.
export function makeUuidV4(random: () => number = randomHex): string {
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (c) => {
    const digit = random() & 0xf;
    return (c === 'x' ? digit : (digit & 0x3) | 0x8).toString(16);
  });
}

let sessionUuid: string | null = null;
const pageUuid = () => (sessionUuid ??= makeUuidV4());

// A random start for the identifier hash, drawn once per page, so that redacted forms cannot be compared across runs.
let redactionSeed = (Math.random() * 0x1_0000_0000) >>> 0;

export function redactIdentifier(value: string | null | undefined, label: string): string {
  if (value === null || value === undefined) return `<no ${label}>`;
  if (value === '') return `<empty ${label}>`;
  let r = redactionSeed;
  for (let i = 0; i < value.length; i++) r = Math.imul(131071, (r + value.charCodeAt(i)) >>> 0) >>> 0;
  return `<redacted ${value.length}ch #${r.toString(16).padStart(8, '0')}>`;
}

export function getDeviceId(): string {
  const storage = pageLocalStorage();
  if (!storage) {
    const id = pageUuid();
    console.warn(`${TAG} localStorage unavailable, using session-only UUID:`, redactIdentifier(id, 'device id'));
    return id;
  }
  try {
    const stored = storage.getItem(DEVICE_ID_KEY);
    if (stored) return stored;
    const id = makeUuidV4();
    storage.setItem(DEVICE_ID_KEY, id);
    return id;
  } catch {
    const id = pageUuid();
    console.warn(`${TAG} Using fallback UUID:`, redactIdentifier(id, 'device id'));
    return id;
  }
}

export interface DeviceInfo {
  deviceId: string;
  platform: string;
  osVersion: string;
  appVersion: string;
}

// The cross-platform layer of this web interface reports the platform "web" without a version of its own.
export async function getDeviceInfo(): Promise<DeviceInfo> {
  return { deviceId: getDeviceId(), platform: 'web', osVersion: 'web', appVersion: getAppVersion() };
}

/** @internal For tests: a fixed hash seed and a fresh page. */
export function resetDeviceIdForTests(seed = 0): void {
  redactionSeed = seed >>> 0;
  sessionUuid = null;
}
