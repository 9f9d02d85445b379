// `StorageHelper`: JSON values under plain keys in the page's local storage, shared by every window, with the
// auto-login records mirrored into the native auto-login stores. Secrets (token pairs and token members of stored
// objects) are kept in the native secret store instead of local storage and merged back on read, so callers see
// the keys and values they stored. Nothing here throws to its caller.
import { isSpecialRoomProfile, isPlainObject, studentIdentityKey, type StudentProfile } from './autoLoginRecords';
import { studentAutoLoginSidecar, teacherAutoLoginSidecar } from './autoLoginSidecar';
import { pageLocalStorage } from './localStore';
import { hasClearSecret, hasSecretMarker, mergeSecrets, splitSecrets, type SecretEntry } from './secretFields';
import { secretStore } from './secretStore';

const TAG = '[StorageHelper]';

const STUDENT_RUNTIME_SESSION_RECOVERY_MS = 86_400_000;
const DEVICE_LOGIN_EXPIRY_POLICY_VERSION = 2;
const HYDRATION_ATTEMPTS = 6;
const HYDRATION_STEP_MS = 50;

export const StorageKeys = {
  accessToken: 'accessToken',
  refreshToken: 'refreshToken',
  teacherEmail: 'teacherEmail',
  studentProfile: 'studentProfile',
  teacherRecoveryAccessToken: 'teacherRecoveryAccessToken',
  teacherRecoveryRefreshToken: 'teacherRecoveryRefreshToken',
  deviceLoginExpiryPolicyVersion: 'deviceLoginExpiryPolicyVersion',
  deviceLoginExpiry: 'deviceLoginExpiry',
  studentRuntimeSession: 'studentRuntimeSession',
  kickedFromRoom: 'kicked_from_room',
} as const;
const K = StorageKeys;

type AutoLoginMode = 'teacher' | 'student' | 'none';

export interface AutoLoginSnapshot {
  mode: AutoLoginMode;
  studentProfile: StudentProfile | null;
  accessToken: string | null;
  refreshToken: string | null;
}

export interface TokenPair {
  accessToken: string | null;
  refreshToken: string | null;
}

interface StudentRuntimeSession {
  profile: StudentProfile;
  activeLoginId: string | null;
  activeLoginLeaseId: string | null;
  savedAt: number;
  expiresAt: number | null;
}

interface StudentRuntimeSessionOptions {
  activeLoginId?: string | null;
  activeLoginLeaseId?: string | null;
  expiresAt?: number | null;
}

type DeviceLoginExpiryState = 'none' | 'valid' | 'expired';

// ---- injected time -------------------------------------------------------------------------------------------------

export interface StorageClock {
  now(): number;
  sleep(ms: number): Promise<void>;
}

const realClock: StorageClock = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};
let clock: StorageClock = realClock;

// ---- page state ----------------------------------------------------------------------------------------------------

let hydration: Promise<void> | null = null;
let restoring = false;
let recoveryChain: Promise<unknown> = Promise.resolve();

const isValidKey = (key: unknown): key is string => typeof key === 'string' && key.trim() !== '';
// Where a key's secrets live in the native secret store.
const secretKeyOf = (key: string) => `storage:${key}`;

// The crash-recovery records must outlive a crash, but the web engine writes local storage to disk late (its commits
// are rate limited, for minutes after a busy start): a killed process loses what it wrote last. These keys are also
// kept in the native store, which writes each change to disk at once, and read from there when local storage lost
// them.
const DURABLE_KEYS: ReadonlySet<string> = new Set(['abnormal_session', 'reconnect_dismissed', 'reconnect_attempting']);
const durableKeyOf = (key: string) => `durable:${key}`;

async function readDurable(key: string): Promise<unknown> {
  const text = await secretStore.get(durableKeyOf(key));
  return text === null ? null : parseStored(text);
}

function isStorageAvailable(): boolean {
  return pageLocalStorage() !== null;
}

// ---- plain values --------------------------------------------------------------------------------------------------

async function readSecrets(key: string): Promise<SecretEntry[]> {
  const text = await secretStore.get(secretKeyOf(key));
  if (text === null) return [];
  const parsed: unknown = JSON.parse(text);
  return Array.isArray(parsed) ? (parsed as SecretEntry[]) : [];
}

async function setItem(key: string, value: unknown): Promise<boolean> {
  if (!isValidKey(key)) {
    console.error(`${TAG} Invalid key`);
    return false;
  }
  if (value === null || value === undefined) {
    console.error(`${TAG} Invalid data`);
    return false;
  }
  const storage = pageLocalStorage();
  if (!storage) {
    console.error(`${TAG} No storage available`);
    return false;
  }
  try {
    const { visible, secrets } = splitSecrets(key, value);
    // The secrets are written first: a marker in local storage never points at a secret that was not stored.
    if (secrets.length > 0) await secretStore.set(secretKeyOf(key), JSON.stringify(secrets));
    else if (hasSecretMarker(parseStored(storage.getItem(key)))) await secretStore.remove(secretKeyOf(key));
    if (DURABLE_KEYS.has(key)) await secretStore.set(durableKeyOf(key), JSON.stringify(visible));
    storage.setItem(key, JSON.stringify(visible));
    return true;
  } catch (error) {
    console.error(`${TAG} Error storing key "${key}":`, error);
    return false;
  }
}

function parseStored(text: string | null): unknown {
  if (text === null || text === 'undefined') return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

async function readItem(key: string): Promise<unknown> {
  const storage = pageLocalStorage();
  if (!storage) {
    console.error(`${TAG} No storage available`);
    return null;
  }
  try {
    let visible = parseStored(storage.getItem(key));
    if (visible === null && DURABLE_KEYS.has(key)) visible = await readDurable(key);
    const value = hasSecretMarker(visible) ? mergeSecrets(visible, await readSecrets(key)) : visible;
    // A secret that an older version kept in clear moves to the secret store on its first read; should the move
    // fail, the value is still returned and stays where it was.
    if (value !== null && hasClearSecret(key, visible)) await setItem(key, value);
    return value;
  } catch (error) {
    console.error(`${TAG} Error retrieving key "${key}":`, error);
    return null;
  }
}

async function getItem<T = unknown>(key: string): Promise<T | null> {
  if (!isValidKey(key)) {
    console.error(`${TAG} Invalid key`);
    return null;
  }
  await ensureHydrated();
  return (await readItem(key)) as T | null;
}

async function removeItem(key: string): Promise<boolean> {
  if (!isValidKey(key)) {
    console.error(`${TAG} Invalid key`);
    return false;
  }
  const storage = pageLocalStorage();
  if (!storage) {
    console.error(`${TAG} No storage available`);
    return false;
  }
  try {
    storage.removeItem(key);
    await secretStore.remove(secretKeyOf(key));
    if (DURABLE_KEYS.has(key)) await secretStore.remove(durableKeyOf(key));
    return true;
  } catch (error) {
    console.error(`${TAG} Error removing key "${key}":`, error);
    return false;
  }
}

async function clear(): Promise<boolean> {
  if (!(await wipeAutoLoginSidecars())) return false;
  const storage = pageLocalStorage();
  if (!storage) {
    console.error(`${TAG} No storage available`);
    return false;
  }
  try {
    storage.clear();
    await secretStore.clear();
    return true;
  } catch (error) {
    console.error(`${TAG} Error clearing storage:`, error);
    return false;
  }
}

// ---- hydration from the native auto-login stores -------------------------------------------------------------------

async function restoring_<T>(write: () => Promise<T>): Promise<T> {
  restoring = true;
  try {
    return await write();
  } finally {
    restoring = false;
  }
}

async function hydrate(): Promise<void> {
  for (let attempt = 1; attempt <= HYDRATION_ATTEMPTS; attempt++) {
    const student = await studentAutoLoginSidecar.load();
    if (student) {
      await restoring_(async () => {
        await removeItem(K.accessToken);
        await removeItem(K.refreshToken);
        await removeItem(K.teacherEmail);
        await setItem(K.studentProfile, student);
      });
      return;
    }
    const teacher = await teacherAutoLoginSidecar.load();
    if (teacher) {
      await restoring_(async () => {
        await removeItem(K.studentProfile);
        await setItem(K.accessToken, teacher.accessToken);
        await setItem(K.refreshToken, teacher.refreshToken);
        if (teacher.teacherEmail) await setItem(K.teacherEmail, teacher.teacherEmail);
      });
      return;
    }
    if (attempt < HYDRATION_ATTEMPTS) await clock.sleep(HYDRATION_STEP_MS * attempt);
  }
}

// Runs once per page; every caller shares the pending result.
// At the first start of a version that keeps more secrets than the one before, what the older one left in clear
// under this module's own keys leaves local storage at once, not only when something reads it.
async function moveClearSecrets(): Promise<void> {
  const storage = pageLocalStorage();
  if (!storage) return;
  for (const key of Object.values(StorageKeys))
    if (hasClearSecret(key, parseStored(storage.getItem(key)))) await readItem(key);
}

function ensureHydrated(): Promise<void> {
  if (!isStorageAvailable() || restoring) return Promise.resolve();
  if (!hydration) {
    hydration = hydrate()
      .then(moveClearSecrets)
      .catch((error) => {
        console.error(`${TAG} Auto-login sidecar hydration failed:`, error);
      });
  }
  return hydration;
}

async function ensureTeacherAutoLoginSidecarHydrated(): Promise<void> {
  await ensureHydrated();
}

async function reloadTeacherAutoLoginSidecar(): Promise<void> {
  hydration = null;
  await ensureHydrated();
}

async function wipeAutoLoginSidecars(): Promise<boolean> {
  hydration = null;
  const teacher = await teacherAutoLoginSidecar.clear();
  const student = await studentAutoLoginSidecar.clear();
  return teacher && student;
}

// ---- auto-login records --------------------------------------------------------------------------------------------

async function persistTeacherSidecarOrRefuse(
  accessToken: string,
  refreshToken: string,
  email: unknown,
): Promise<boolean> {
  if (await teacherAutoLoginSidecar.persist(accessToken, refreshToken, email)) return true;
  console.error(`${TAG} Teacher sidecar persist failed; refusing durable auto-login save`);
  await teacherAutoLoginSidecar.clear();
  return false;
}

async function setTeacherAutoLogin(accessToken: string, refreshToken: string, email?: string): Promise<boolean> {
  if (!(await studentAutoLoginSidecar.clear())) return false;
  await removeItem(K.studentProfile);
  await clearDeviceLoginExpiry();
  const accessSaved = await setItem(K.accessToken, accessToken);
  const refreshSaved = await setItem(K.refreshToken, refreshToken);
  if (email) await setItem(K.teacherEmail, email);
  if (!(accessSaved && refreshSaved)) return false;
  return persistTeacherSidecarOrRefuse(accessToken, refreshToken, email);
}

async function setStudentAutoLogin(profile: StudentProfile): Promise<boolean> {
  const stored = await getItem(K.studentProfile);
  const otherStudent = isPlainObject(stored) && studentIdentityKey(stored) !== studentIdentityKey(profile);
  if (isSpecialRoomProfile(profile) || otherStudent) await clearDeviceLoginExpiry();
  if (!(await teacherAutoLoginSidecar.clear())) return false;
  await removeItem(K.accessToken);
  await removeItem(K.refreshToken);
  if (!(await setItem(K.studentProfile, profile))) return false;
  if (await studentAutoLoginSidecar.persist(profile)) return true;
  console.error(`${TAG} Student sidecar persist failed; refusing durable auto-login save`);
  await studentAutoLoginSidecar.clear();
  return false;
}

async function clearAllAutoLoginData(): Promise<boolean> {
  const teacherCleared = await teacherAutoLoginSidecar.clear();
  const studentCleared = teacherCleared && (await studentAutoLoginSidecar.clear());
  if (!studentCleared) return false;
  const steps = [
    await removeItem(K.studentProfile),
    await removeItem(K.accessToken),
    await removeItem(K.refreshToken),
    await removeItem(K.teacherEmail),
    await removeItem(K.teacherRecoveryAccessToken),
    await removeItem(K.teacherRecoveryRefreshToken),
    await clearDeviceLoginExpiry(),
  ];
  return steps.every(Boolean);
}

async function persistTeacherAutoLoginSidecarFromLocal(): Promise<boolean> {
  const profile = await getItem<StudentProfile>(K.studentProfile);
  if (profile) return studentAutoLoginSidecar.persist(profile);
  const accessToken = await getItem<string>(K.accessToken);
  const refreshToken = await getItem<string>(K.refreshToken);
  if (!accessToken || !refreshToken) return false;
  return teacherAutoLoginSidecar.persist(accessToken, refreshToken, await getItem(K.teacherEmail));
}

async function getAutoLoginSnapshot(): Promise<AutoLoginSnapshot> {
  const studentProfile = await getItem<StudentProfile>(K.studentProfile);
  const accessToken = await getItem<string>(K.accessToken);
  const refreshToken = await getItem<string>(K.refreshToken);
  if (studentProfile) return { mode: 'student', studentProfile, accessToken: null, refreshToken: null };
  if (accessToken && refreshToken) return { mode: 'teacher', studentProfile: null, accessToken, refreshToken };
  return { mode: 'none', studentProfile: null, accessToken: null, refreshToken: null };
}

async function getAutoLoginMode(): Promise<AutoLoginMode> {
  return (await getAutoLoginSnapshot()).mode;
}

async function persistRotatedTeacherAuth(accessToken: string, refreshToken: string): Promise<boolean> {
  await replaceTeacherSessionRecoveryAuthIfStored(accessToken, refreshToken);
  const mode = await getAutoLoginMode();
  const accessSaved = await setItem(K.accessToken, accessToken);
  const refreshSaved = await setItem(K.refreshToken, refreshToken);
  if (mode !== 'teacher' || !(accessSaved && refreshSaved)) return accessSaved && refreshSaved;
  return persistTeacherSidecarOrRefuse(accessToken, refreshToken, await getItem(K.teacherEmail));
}

// ---- teacher recovery pair (one chain, each step after the previous, failures do not break it) --------------------

function chained<T>(step: () => Promise<T>): Promise<T> {
  const next = recoveryChain.then(step, step);
  recoveryChain = next.catch(() => undefined);
  return next;
}

function setTeacherSessionRecoveryAuth(accessToken: string, refreshToken: string): Promise<boolean> {
  return chained(async () => {
    const accessSaved = await setItem(K.teacherRecoveryAccessToken, accessToken);
    const refreshSaved = await setItem(K.teacherRecoveryRefreshToken, refreshToken);
    return accessSaved && refreshSaved;
  });
}

async function getTeacherSessionRecoveryAuth(): Promise<TokenPair> {
  return {
    accessToken: await getItem<string>(K.teacherRecoveryAccessToken),
    refreshToken: await getItem<string>(K.teacherRecoveryRefreshToken),
  };
}

function clearTeacherSessionRecoveryAuth(): Promise<boolean> {
  return chained(async () => {
    const accessRemoved = await removeItem(K.teacherRecoveryAccessToken);
    const refreshRemoved = await removeItem(K.teacherRecoveryRefreshToken);
    return accessRemoved && refreshRemoved;
  });
}

function replaceTeacherSessionRecoveryAuthIfStored(accessToken: string, refreshToken: string): Promise<boolean> {
  return chained(async () => {
    if (!(await getItem(K.teacherRecoveryRefreshToken))) return false;
    const accessSaved = await setItem(K.teacherRecoveryAccessToken, accessToken);
    const refreshSaved = await setItem(K.teacherRecoveryRefreshToken, refreshToken);
    return accessSaved && refreshSaved;
  });
}

async function getTeacherEmail(): Promise<string | null> {
  return getItem<string>(K.teacherEmail);
}

// ---- student runtime session ---------------------------------------------------------------------------------------

function isRuntimeSession(value: unknown): value is StudentRuntimeSession {
  if (typeof value !== 'object' || value === null) return false;
  const record = value as Record<string, unknown>;
  const expiresAt = record.expiresAt;
  return (
    !!record.profile &&
    typeof record.savedAt === 'number' &&
    (expiresAt === null || expiresAt === undefined || typeof expiresAt === 'number')
  );
}

async function setStudentRuntimeSession(
  profile: StudentProfile,
  options: StudentRuntimeSessionOptions = {},
): Promise<boolean> {
  const savedAt = clock.now();
  const session: StudentRuntimeSession = {
    profile,
    activeLoginId: options.activeLoginId ?? null,
    activeLoginLeaseId: options.activeLoginLeaseId ?? null,
    savedAt,
    expiresAt: options.expiresAt ?? savedAt + STUDENT_RUNTIME_SESSION_RECOVERY_MS,
  };
  return setItem(K.studentRuntimeSession, session);
}

async function getStudentRuntimeSession(): Promise<StudentRuntimeSession | null> {
  const stored = await getItem(K.studentRuntimeSession);
  if (!isRuntimeSession(stored)) return null;
  return { ...stored, expiresAt: stored.expiresAt ?? null };
}

async function updateStudentRuntimeSessionExpiry(expiresAt: number | null): Promise<boolean> {
  const session = await getStudentRuntimeSession();
  if (!session) return false;
  return setItem(K.studentRuntimeSession, { ...session, expiresAt });
}

function clearStudentRuntimeSession(): Promise<boolean> {
  return removeItem(K.studentRuntimeSession);
}

// ---- device-login expiry -------------------------------------------------------------------------------------------

const dateText = (date: Date | string) => (date instanceof Date ? date.toISOString() : date);

async function setDeviceLoginExpiry(date: Date | string): Promise<boolean> {
  const versionSaved = await setItem(K.deviceLoginExpiryPolicyVersion, DEVICE_LOGIN_EXPIRY_POLICY_VERSION);
  const dateSaved = await setItem(K.deviceLoginExpiry, dateText(date));
  return versionSaved && dateSaved;
}

async function getDeviceLoginExpiry(): Promise<string | null> {
  if ((await getItem(K.deviceLoginExpiryPolicyVersion)) !== DEVICE_LOGIN_EXPIRY_POLICY_VERSION) return null;
  return getItem<string>(K.deviceLoginExpiry);
}

async function clearDeviceLoginExpiry(): Promise<boolean> {
  const versionSaved = await setItem(K.deviceLoginExpiryPolicyVersion, DEVICE_LOGIN_EXPIRY_POLICY_VERSION);
  const dateRemoved = await removeItem(K.deviceLoginExpiry);
  return versionSaved && dateRemoved;
}

async function checkDeviceLoginExpiry(): Promise<DeviceLoginExpiryState> {
  try {
    if ((await getItem(K.deviceLoginExpiryPolicyVersion)) !== DEVICE_LOGIN_EXPIRY_POLICY_VERSION) {
      await clearDeviceLoginExpiry();
      return 'none';
    }
    const stored = await getItem(K.deviceLoginExpiry);
    if (stored === null) return 'none';
    const expiry = new Date(stored as string).getTime();
    if (Number.isNaN(expiry)) {
      await clearDeviceLoginExpiry();
      return 'none';
    }
    if (clock.now() > expiry) {
      await removeItem(K.studentProfile);
      await clearDeviceLoginExpiry();
      return 'expired';
    }
    return 'valid';
  } catch (error) {
    console.error(`${TAG} Error checking device login expiry:`, error);
    return 'none';
  }
}

async function applyStudentAutoLoginExpiry(enabled: boolean, date?: Date | string | null): Promise<boolean> {
  if (!enabled) return clearAllAutoLoginData();
  if (date) return setDeviceLoginExpiry(date);
  return clearDeviceLoginExpiry();
}

// ---- kicked flag ---------------------------------------------------------------------------------------------------

const setKickedFlag = () => setItem(K.kickedFromRoom, true);
const wasKicked = async () => (await getItem(K.kickedFromRoom)) === true;
const clearKickedFlag = () => removeItem(K.kickedFromRoom);

// ---- the facade ----------------------------------------------------------------------------------------------------

export const StorageHelper = {
  setItem,
  getItem,
  removeItem,
  clear,
  isStorageAvailable,
  getStorageType: (): 'localStorage' | 'none' => (isStorageAvailable() ? 'localStorage' : 'none'),
  setTeacherAutoLogin,
  setStudentAutoLogin,
  clearAllAutoLoginData,
  wipeAutoLoginSidecars,
  getAutoLoginMode,
  getAutoLoginSnapshot,
  ensureTeacherAutoLoginSidecarHydrated,
  reloadTeacherAutoLoginSidecar,
  persistTeacherAutoLoginSidecarFromLocal,
  persistRotatedTeacherAuth,
  setTeacherSessionRecoveryAuth,
  getTeacherSessionRecoveryAuth,
  clearTeacherSessionRecoveryAuth,
  replaceTeacherSessionRecoveryAuthIfStored,
  getTeacherEmail,
  setStudentRuntimeSession,
  getStudentRuntimeSession,
  updateStudentRuntimeSessionExpiry,
  clearStudentRuntimeSession,
  setDeviceLoginExpiry,
  getDeviceLoginExpiry,
  clearDeviceLoginExpiry,
  checkDeviceLoginExpiry,
  applyStudentAutoLoginExpiry,
  setKickedFlag,
  wasKicked,
  clearKickedFlag,
  STUDENT_RUNTIME_SESSION_RECOVERY_MS,
};

/** @internal For tests: a fresh page (no hydration yet, an empty recovery chain) on the given clock. */
export function resetStorageHelperForTests(testClock: StorageClock = realClock): void {
  hydration = null;
  restoring = false;
  recoveryChain = Promise.resolve();
  clock = testClock;
}
