// The device-setup client's stored state: the enrolment credentials and the command receipts. A receipt is written
// before a command's executor runs, so that a crash between running and acknowledging is still reported (as an
// unknown outcome) once the client runs again.
import { isRecord, SetupErrorCode } from './setupErrors';

const PREFIX = '@halvorn:initial-setup';
export const CREDENTIALS_KEY = `${PREFIX}:credentials:v1`;
export const RECEIPTS_KEY = `${PREFIX}:receipts:v2`;
export const MAX_ACKNOWLEDGED_RECEIPTS = 200;

export interface SetupCredentials {
  stableDeviceId: string;
  setupCode: string;
  deviceSecret: string;
}

export interface SetupResult {
  status: string;
  result?: unknown;
  error?: string;
}

export interface SetupReceipt {
  commandId: string;
  deviceId: string;
  executionToken: string;
  acknowledged: boolean;
  result: SetupResult;
}

// The storage layer's JSON values (secrets among them go to the native secret store).
export interface SetupStorage {
  getItem(key: string): Promise<unknown>;
  setItem(key: string, value: unknown): Promise<boolean>;
  removeItem(key: string): Promise<boolean>;
}

const filled = (value: unknown): value is string => typeof value === 'string' && value !== '';

export async function readCredentials(storage: SetupStorage): Promise<SetupCredentials | null> {
  const stored = await storage.getItem(CREDENTIALS_KEY);
  if (!isRecord(stored)) return null;
  const { stableDeviceId, setupCode, deviceSecret } = stored;
  if (!filled(stableDeviceId) || !filled(setupCode) || !filled(deviceSecret)) return null;
  return { stableDeviceId, setupCode, deviceSecret };
}

export async function writeCredentials(storage: SetupStorage, credentials: SetupCredentials): Promise<void> {
  if (!(await storage.setItem(CREDENTIALS_KEY, credentials))) throw new Error('SETUP_CREDENTIALS_NOT_STORED');
}

export async function readReceipts(storage: SetupStorage): Promise<SetupReceipt[]> {
  const stored = await storage.getItem(RECEIPTS_KEY);
  if (stored === null || stored === undefined) return [];
  if (!Array.isArray(stored)) throw new Error(SetupErrorCode.receiptsInvalid);
  return stored.filter(isRecord) as unknown as SetupReceipt[];
}

// The new receipt first, in place of one with the same command id; then every unacknowledged receipt and the newest
// acknowledged ones up to the limit.
export function withReceipt(receipts: readonly SetupReceipt[], receipt: SetupReceipt): SetupReceipt[] {
  const kept: SetupReceipt[] = [receipt];
  let acknowledged = 0;
  for (const other of receipts) {
    if (other.commandId === receipt.commandId) continue;
    if (other.acknowledged) {
      if (acknowledged >= MAX_ACKNOWLEDGED_RECEIPTS) continue;
      acknowledged += 1;
    }
    kept.push(other);
  }
  return kept;
}

export async function writeReceipt(storage: SetupStorage, receipt: SetupReceipt): Promise<void> {
  const next = withReceipt(await readReceipts(storage), receipt);
  if (!(await storage.setItem(RECEIPTS_KEY, next))) throw new Error('SETUP_RECEIPT_NOT_STORED');
}
