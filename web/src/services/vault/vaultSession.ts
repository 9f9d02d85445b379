// The vault's PIN and its unlocked session: the PIN hash with the attempt tracker and lockout, the session PIN
// (kept in the native secret store, never in local storage, as are the hash and salt through StorageHelper), the
// auto-lock after the page was hidden for 30 s or when the screen locks, the owner of the vault on a shared machine,
// and the PIN status on the service. Single page thread.
import { orvelGlobal } from '../../orvel/shell';
import { secretStore } from '../storage/secretStore';
import { StorageHelper } from '../storage/storageHelper';
import { CredentialEncryption, isLegacyPinHash } from './credentialEncryption';
import { callService, forgetStudentSessionKey, httpStatusOf, signedInRole, TAG } from './vaultServer';

export const VaultKeys = {
  pinHash: 'browser_autologin_pin_hash',
  pinSalt: 'browser_autologin_pin_salt',
  pinAttempts: 'browser_autologin_pin_attempts',
  owner: 'browser_autologin_owner_student_id',
  sessionPin: 'browser_autologin_session_pin',
} as const;

const MAX_PIN_ATTEMPTS = 5;
const LOCKOUT_MS = 300_000;
const ATTEMPTS_FORGOTTEN_MS = 900_000;
const HIDDEN_LOCK_MS = 30_000;
const SCREEN_LOCK_EVENT = 'system://screen-lock-changed';

interface PinTracker {
  failedAttempts: number;
  lastAttemptTime: number;
  lockedUntil: number | null;
}

interface VerifyPinResult {
  success: boolean;
  locked?: boolean;
  lockoutRemaining?: number;
  remainingAttempts?: number;
  forceResetRequired?: boolean;
}

interface PinLockStatus {
  isLocked: boolean;
  remainingAttempts: number;
  lockoutRemaining: number | null;
}

export interface VaultClock {
  now(): number;
}

const freshTracker = (): PinTracker => ({ failedAttempts: 0, lastAttemptTime: 0, lockedUntil: null });

// ---- page state

let clock: VaultClock = { now: () => Date.now() };
let unlocked = false;
let sessionPin: string | null = null;
let hiddenAt: number | null = null;
let stopAutoLock: (() => void) | null = null;

const warn = (what: string, error?: unknown) =>
  console.warn(`${TAG} ${what}`, ...(error === undefined ? [] : [error instanceof Error ? error.message : error]));

// ---- stored records

async function readTracker(): Promise<PinTracker> {
  const stored = await StorageHelper.getItem<Partial<PinTracker>>(VaultKeys.pinAttempts);
  if (typeof stored !== 'object' || stored === null) return freshTracker();
  return {
    failedAttempts: Number(stored.failedAttempts) || 0,
    lastAttemptTime: Number(stored.lastAttemptTime) || 0,
    lockedUntil: typeof stored.lockedUntil === 'number' ? stored.lockedUntil : null,
  };
}

const writeTracker = (tracker: PinTracker) => StorageHelper.setItem(VaultKeys.pinAttempts, tracker);

// A lockout that ran out, or a last attempt long ago, starts the count afresh.
function isStale(tracker: PinTracker, now: number): boolean {
  const lockoutOver = tracker.lockedUntil !== null && tracker.lockedUntil <= now;
  const attemptsOld = tracker.lastAttemptTime > 0 && now - tracker.lastAttemptTime > ATTEMPTS_FORGOTTEN_MS;
  return lockoutOver || attemptsOld;
}

async function localPinPair(): Promise<{ hash: string; salt: string } | null> {
  const hash = await StorageHelper.getItem<string>(VaultKeys.pinHash);
  const salt = await StorageHelper.getItem<string>(VaultKeys.pinSalt);
  return typeof hash === 'string' && hash && typeof salt === 'string' && salt ? { hash, salt } : null;
}

async function storePinPair(hash: string, salt: string): Promise<boolean> {
  const hashSaved = await StorageHelper.setItem(VaultKeys.pinHash, hash);
  const saltSaved = await StorageHelper.setItem(VaultKeys.pinSalt, salt);
  return hashSaved && saltSaved;
}

async function removePinPair(): Promise<void> {
  await StorageHelper.removeItem(VaultKeys.pinHash);
  await StorageHelper.removeItem(VaultKeys.pinSalt);
}

// ---- the unlocked session

async function unlockWith(pin: string): Promise<void> {
  unlocked = true;
  sessionPin = pin;
  try {
    await secretStore.set(VaultKeys.sessionPin, pin);
  } catch (error) {
    warn('Could not keep the session PIN for a restart:', error);
  }
}

async function lockSession(): Promise<void> {
  unlocked = false;
  sessionPin = null;
  hiddenAt = null;
  forgetStudentSessionKey();
  try {
    await secretStore.remove(VaultKeys.sessionPin);
  } catch (error) {
    warn('Could not remove the stored session PIN:', error);
  }
  await StorageHelper.removeItem(VaultKeys.sessionPin);
}

// A value that an older version kept in local storage moves to the secret store.
async function takeLegacySessionPin(): Promise<string | null> {
  const legacy = await StorageHelper.getItem<unknown>(VaultKeys.sessionPin);
  if (legacy === null) return null;
  await StorageHelper.removeItem(VaultKeys.sessionPin);
  return typeof legacy === 'string' && legacy ? legacy : null;
}

async function restoreSessionPin(): Promise<boolean> {
  let pin: string | null = null;
  try {
    pin = await secretStore.get(VaultKeys.sessionPin);
  } catch (error) {
    warn('Could not read the stored session PIN:', error);
  }
  const legacy = await takeLegacySessionPin();
  if (!pin && legacy) {
    pin = legacy;
    try {
      await secretStore.set(VaultKeys.sessionPin, legacy);
    } catch (error) {
      warn('Could not move the session PIN to the secret store:', error);
    }
  }
  if (pin && (await StorageHelper.getItem<string>(VaultKeys.pinHash))) {
    unlocked = true;
    sessionPin = pin;
    return true;
  }
  if (pin) await lockSession();
  return false;
}

// ---- background auto-lock

function onVisibilityChange(): void {
  if (typeof document === 'undefined') return;
  if (document.visibilityState === 'hidden') {
    if (unlocked) hiddenAt = clock.now();
    return;
  }
  const since = hiddenAt;
  hiddenAt = null;
  if (since !== null && clock.now() - since >= HIDDEN_LOCK_MS) {
    console.info(`${TAG} Session locked after the page was hidden`);
    void lockSession();
  }
}

function initBackgroundAutoLock(): void {
  if (stopAutoLock) return;
  let unlistenScreenLock: (() => void) | null = null;
  let stopped = false;
  if (typeof document !== 'undefined') document.addEventListener('visibilitychange', onVisibilityChange);
  const events = orvelGlobal()?.event;
  if (events) {
    events
      .listen<{ locked?: boolean }>(SCREEN_LOCK_EVENT, (event) => {
        if (event.payload?.locked !== true) return;
        console.info(`${TAG} Session locked with the screen`);
        void lockSession();
      })
      .then((unlisten) => (stopped ? unlisten() : (unlistenScreenLock = unlisten)))
      .catch((error: unknown) => warn('Screen-lock events unavailable:', error));
  }
  stopAutoLock = () => {
    stopped = true;
    if (typeof document !== 'undefined') document.removeEventListener('visibilitychange', onVisibilityChange);
    unlistenScreenLock?.();
  };
}

function cleanupBackgroundAutoLock(): void {
  stopAutoLock?.();
  stopAutoLock = null;
  hiddenAt = null;
}

// ---- the PIN

async function sendPinToService(hash: string, salt: string): Promise<void> {
  const role = await signedInRole();
  if (!role) return;
  try {
    const body = { pinHash: hash, pinSalt: salt };
    await callService(role, { method: 'POST', path: '/autologin-pin', body, fallback: false });
  } catch (error) {
    warn('Could not store the PIN on the service:', error);
  }
}

async function setPin(pin: string): Promise<boolean> {
  if (!CredentialEncryption.isValidPin(pin)) {
    console.error(`${TAG} Invalid PIN format`);
    return false;
  }
  let pair: { hash: string; salt: string };
  try {
    pair = await CredentialEncryption.hashPin(pin);
  } catch (error) {
    console.error(`${TAG} PIN hashing failed:`, error instanceof Error ? error.message : error);
    return false;
  }
  await storePinPair(pair.hash, pair.salt);
  await unlockWith(pin);
  await sendPinToService(pair.hash, pair.salt);
  return true;
}

async function upgradeLegacyHash(pin: string): Promise<void> {
  try {
    const pair = await CredentialEncryption.hashPin(pin);
    await storePinPair(pair.hash, pair.salt);
    // The service keeps the same pair, or the next status check would bring the old hash back and lock.
    await sendPinToService(pair.hash, pair.salt);
  } catch (error) {
    console.error(`${TAG} Could not upgrade the PIN hash:`, error instanceof Error ? error.message : error);
  }
}

async function verifyPin(pin: string): Promise<VerifyPinResult> {
  const now = clock.now();
  let tracker = await readTracker();
  if (tracker.lockedUntil !== null && tracker.lockedUntil > now) {
    return { success: false, locked: true, lockoutRemaining: tracker.lockedUntil - now };
  }
  if (isStale(tracker, now)) {
    tracker = freshTracker();
    await writeTracker(tracker);
  }
  const pair = await localPinPair();
  if (!pair) return { success: false };
  if (await CredentialEncryption.verifyPinHash(pin, pair.hash, pair.salt)) {
    await unlockWith(pin);
    await writeTracker(freshTracker());
    if (isLegacyPinHash(pair.hash)) await upgradeLegacyHash(pin);
    return { success: true };
  }
  tracker.failedAttempts += 1;
  tracker.lastAttemptTime = now;
  if (tracker.failedAttempts >= MAX_PIN_ATTEMPTS) tracker.lockedUntil = now + LOCKOUT_MS;
  await writeTracker(tracker);
  const remainingAttempts = Math.max(0, MAX_PIN_ATTEMPTS - tracker.failedAttempts);
  if (remainingAttempts === 0 && tracker.lockedUntil !== null) {
    return {
      success: false,
      locked: true,
      lockoutRemaining: tracker.lockedUntil - now,
      forceResetRequired: true,
    };
  }
  return { success: false, remainingAttempts };
}

async function getPinLockStatus(): Promise<PinLockStatus> {
  const now = clock.now();
  const tracker = await readTracker();
  if (isStale(tracker, now)) {
    await writeTracker(freshTracker());
    return { isLocked: false, remainingAttempts: MAX_PIN_ATTEMPTS, lockoutRemaining: null };
  }
  const isLocked = tracker.lockedUntil !== null && tracker.lockedUntil > now;
  return {
    isLocked,
    remainingAttempts: Math.max(0, MAX_PIN_ATTEMPTS - tracker.failedAttempts),
    lockoutRemaining: tracker.lockedUntil !== null ? tracker.lockedUntil - now : null,
  };
}

interface PinStatus {
  hasPinSet?: boolean;
  pinHash?: string | null;
  pinSalt?: string | null;
}

async function isPinSet(): Promise<boolean> {
  const local = await localPinPair();
  const role = await signedInRole();
  if (!role) return local !== null;
  let status: PinStatus | undefined;
  try {
    status = (await callService<PinStatus>(role, { method: 'GET', path: '/autologin-pin', fallback: false })).data;
  } catch (error) {
    const code = httpStatusOf(error);
    if (code === 404 || code === 401) {
      await removePinPair();
      await lockSession();
      return false;
    }
    warn('PIN status unavailable, using the local PIN:', error);
    return local !== null;
  }
  if (!status?.hasPinSet) {
    await removePinPair();
    await lockSession();
    return false;
  }
  if (!status.pinHash || !status.pinSalt) {
    warn('The service reports a PIN without its hash or salt');
    return local !== null;
  }
  if (status.pinHash !== local?.hash || status.pinSalt !== local?.salt) {
    await storePinPair(status.pinHash, status.pinSalt);
    await writeTracker(freshTracker());
    await lockSession();
  }
  return true;
}

async function clearAllData(keepOwner = false): Promise<void> {
  await removePinPair();
  await StorageHelper.removeItem(VaultKeys.pinAttempts);
  if (!keepOwner) await StorageHelper.removeItem(VaultKeys.owner);
  await lockSession();
}

// ---- the owner

const part = (value: unknown, fallback: string) =>
  value === null || value === undefined || String(value).trim() === '' ? fallback : String(value);

interface SchoolRef {
  code?: string | null;
  name?: string | null;
}

function generateStudentId(
  school: SchoolRef | string | null | undefined,
  name: string,
  grade?: string | number | null,
  classNo?: string | number | null,
  number?: string | number | null,
): string {
  const schoolPart = typeof school === 'string' ? school : part(school?.code, part(school?.name, ''));
  return [schoolPart, part(grade, '0'), part(classNo, '0'), part(number, ''), part(name, '')].join('|');
}

async function isCurrentStudentOwner(id: string): Promise<boolean> {
  return (await StorageHelper.getItem<string>(VaultKeys.owner)) === id;
}

// True when the vault changed hands (and was wiped).
async function onStudentChange(id: string): Promise<boolean> {
  const owner = await StorageHelper.getItem<string>(VaultKeys.owner);
  if (!owner) {
    // A PIN without an owner belongs to someone unknown.
    if ((await localPinPair()) && (await isPinSet())) await clearAllData();
    await StorageHelper.setItem(VaultKeys.owner, id);
    return false;
  }
  if (owner === id) return false;
  await clearAllData();
  await StorageHelper.setItem(VaultKeys.owner, id);
  return true;
}

export const vaultSession = {
  initBackgroundAutoLock,
  cleanupBackgroundAutoLock,
  restoreSessionPin,
  isSessionUnlocked: () => unlocked,
  getSessionPin: () => (unlocked ? sessionPin : null),
  lockSession,
  isPinSet,
  setPin,
  verifyPin,
  getPinLockStatus,
  clearAllData,
  generateStudentId,
  isCurrentStudentOwner,
  onStudentChange,
};

// The vault's clock, for the times in generated usernames.
export const vaultNow = (): number => clock.now();

/** @internal For tests: a fresh page on the given clock. */
export function resetVaultSessionForTests(testClock: VaultClock = { now: () => Date.now() }): void {
  cleanupBackgroundAutoLock();
  clock = testClock;
  unlocked = false;
  sessionPin = null;
  hiddenAt = null;
}
