// `SettingsService`: the classroom network choices of this machine (network mode, the teacher's broadcast network
// profile, the teacher's receive quality levels), kept as raw texts under "@tovanta:" keys in local storage. Reads
// never fail: an unknown value or a failed read answers the default. Writes are read back, so a value the storage
// silently refused does not pass as saved. Page thread.
import { classroomNetworkBudget, type NetworkSelection } from '../network/classroomNetworkBudget';
import { PrefixedKeyStore } from '../storage/prefixedKeyStore';
import {
  createTeacherReceivePreferences,
  type ReceiveLevel,
  type TeacherReceivePreferences,
} from './receivePreferences';

const TAG = '[SettingsService]';

// Keys below the store's "@tovanta:" prefix.
const KEYS = {
  networkMode: 'network_mode',
  profile: 'teacher_broadcast_network_profile',
  surveillance: 'teacher_surveillance_receive_level',
  realtime: 'teacher_realtime_receive_level',
} as const;

const NETWORK_MODES = ['webrtc_p2p'] as const;
const PROFILES = ['auto', 'performance', 'balanced', 'quality'] as const;
const LEVELS = ['auto', 'low', 'normal', 'high'] as const;

export type NetworkMode = (typeof NETWORK_MODES)[number];
export type TeacherBroadcastNetworkProfile = (typeof PROFILES)[number];

const DEFAULT_NETWORK_MODE: NetworkMode = 'webrtc_p2p';
export const DEFAULT_TEACHER_BROADCAST_NETWORK_PROFILE: TeacherBroadcastNetworkProfile = 'auto';
export const DEFAULT_TEACHER_RECEIVE_QUALITY_LEVEL: ReceiveLevel = 'auto';

export interface SettingsStore {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
}

type ReceivePreferencesStore = ReturnType<typeof createTeacherReceivePreferences>;

export interface SettingsServiceDeps {
  store: SettingsStore;
  preferences: ReceivePreferencesStore;
  setRealtimeSelection(selection: NetworkSelection): void;
  log?: Pick<Console, 'error' | 'warn'>;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function wrapped(prefix: string, error: unknown): Error {
  return new Error(`${prefix}${errorText(error)}`, { cause: error });
}

/** The page's one receive-preference store; the monitoring service reads it, the settings service fills it. */
export const teacherReceivePreferences = createTeacherReceivePreferences();

export class SettingsService {
  private static instance: SettingsService | null = null;
  private readonly log: Pick<Console, 'error' | 'warn'>;
  private realtimeBound = false;
  // The last network mode read or written, for callers that cannot wait for storage.
  private knownNetworkMode: NetworkMode = DEFAULT_NETWORK_MODE;

  constructor(private readonly deps: SettingsServiceDeps) {
    this.log = deps.log ?? console;
  }

  static getInstance(): SettingsService {
    return (SettingsService.instance ??= new SettingsService({
      store: PrefixedKeyStore,
      preferences: teacherReceivePreferences,
      setRealtimeSelection: (selection) => classroomNetworkBudget.setRealtimeSelection(selection),
    }));
  }

  /** @internal For tests: forget the page's instance. */
  static resetForTests(): void {
    SettingsService.instance = null;
  }

  // ---- network mode

  async getNetworkMode(): Promise<NetworkMode> {
    this.knownNetworkMode = await this.read(KEYS.networkMode, NETWORK_MODES, DEFAULT_NETWORK_MODE, 'network mode');
    return this.knownNetworkMode;
  }

  /** The network mode as last read or written, without waiting for storage. */
  currentNetworkMode(): NetworkMode {
    return this.knownNetworkMode;
  }

  async setNetworkMode(mode: string): Promise<void> {
    try {
      await this.verifiedWrite(KEYS.networkMode, mode);
    } catch (error) {
      this.log.error(`${TAG} Failed to save network mode:`, error);
      throw wrapped('설정 저장에 실패했습니다: ', error);
    }
    this.knownNetworkMode = NETWORK_MODES.includes(mode as NetworkMode) ? (mode as NetworkMode) : DEFAULT_NETWORK_MODE;
  }

  resetNetworkMode(): Promise<void> {
    return this.setNetworkMode(DEFAULT_NETWORK_MODE);
  }

  // ---- teacher broadcast network profile

  getTeacherBroadcastNetworkProfile(): Promise<TeacherBroadcastNetworkProfile> {
    return this.read(
      KEYS.profile,
      PROFILES,
      DEFAULT_TEACHER_BROADCAST_NETWORK_PROFILE,
      'teacher broadcast network profile',
    );
  }

  async setTeacherBroadcastNetworkProfile(profile: string): Promise<void> {
    try {
      await this.verifiedWrite(KEYS.profile, profile);
    } catch (error) {
      this.log.error(`${TAG} Failed to save teacher broadcast network profile:`, error);
      throw wrapped('방송 네트워크 프로필 저장에 실패했습니다: ', error);
    }
  }

  // ---- teacher receive levels

  getTeacherSurveillanceReceiveLevel(): Promise<ReceiveLevel> {
    return this.read(
      KEYS.surveillance,
      LEVELS,
      DEFAULT_TEACHER_RECEIVE_QUALITY_LEVEL,
      'teacher surveillance receive level',
    );
  }

  setTeacherSurveillanceReceiveLevel(level: string): Promise<void> {
    return this.verifiedWrite(KEYS.surveillance, level);
  }

  getTeacherRealtimeReceiveLevel(): Promise<ReceiveLevel> {
    return this.read(KEYS.realtime, LEVELS, DEFAULT_TEACHER_RECEIVE_QUALITY_LEVEL, 'teacher realtime receive level');
  }

  setTeacherRealtimeReceiveLevel(level: string): Promise<void> {
    return this.verifiedWrite(KEYS.realtime, level);
  }

  async loadTeacherReceivePreferences(): Promise<TeacherReceivePreferences> {
    this.bindRealtimeSelection();
    const [surveillance, realtime] = await Promise.all([
      this.getTeacherSurveillanceReceiveLevel(),
      this.getTeacherRealtimeReceiveLevel(),
    ]);
    return this.deps.preferences.update({ surveillance, realtime });
  }

  async saveTeacherReceivePreferences(
    levels: Partial<Record<keyof TeacherReceivePreferences, string>>,
  ): Promise<TeacherReceivePreferences> {
    this.bindRealtimeSelection();
    if (levels.surveillance !== undefined) await this.setTeacherSurveillanceReceiveLevel(levels.surveillance);
    if (levels.realtime !== undefined) await this.setTeacherRealtimeReceiveLevel(levels.realtime);
    return this.deps.preferences.update(levels);
  }

  async clearAll(): Promise<void> {
    for (const key of Object.values(KEYS)) await this.deps.store.removeItem(key);
    this.knownNetworkMode = DEFAULT_NETWORK_MODE;
  }

  // ---- helpers

  // The realtime level drives the budget's realtime selection for the rest of the page's life.
  private bindRealtimeSelection(): void {
    if (this.realtimeBound) return;
    this.realtimeBound = true;
    const { preferences, setRealtimeSelection } = this.deps;
    setRealtimeSelection(preferences.get().realtime);
    preferences.subscribe((next, previous) => {
      if (next.realtime !== previous.realtime) setRealtimeSelection(next.realtime);
    });
  }

  private async read<T extends string>(key: string, allowed: readonly T[], fallback: T, what: string): Promise<T> {
    try {
      const value = await this.deps.store.getItem(key);
      return allowed.includes(value as T) ? (value as T) : fallback;
    } catch (error) {
      this.log.error(`${TAG}  Failed to load ${what}:`, error);
      return fallback;
    }
  }

  private async verifiedWrite(key: string, value: string): Promise<void> {
    await this.deps.store.setItem(key, value);
    const saved = await this.deps.store.getItem(key);
    if (saved !== value) {
      throw new Error(`Storage verification failed: saved="${String(saved)}", expected="${value}"`);
    }
  }
}
