// What the settings screen reaches in the running page: stored preferences, the event bus, the service calls of
// the settings lock and the unlock QR, the folder dialog and the received-files folder, the app reset's steps,
// the application information and its release notes. Tests hand in their own.
import { appEventBus } from '../../services/bridge/appEventBus';
import { invoke } from '../../services/bridge/invoke';
import { isOrvel } from '../../services/bridge/platform';
import { pageAccountCalls } from '../../services/auth/provider/accountCalls';
import { appExitClassLeave } from '../../services/classroom/appExitClassLeave';
import { pagePathManager } from '../../services/fileTransfer/receive/pageReceiver';
import { apiGet, apiPost, getInstanceBaseUrl, serviceFetch } from '../../services/http/api';
import { setMonitoringConsent } from '../../services/monitoring/consent';
import {
  SettingsService,
  type ReceiveLevel,
  type TeacherBroadcastNetworkProfile,
  type TeacherReceivePreferences,
} from '../../services/settings';
import { StorageHelper } from '../../services/storage';
import { BrowserAutoLoginService } from '../../services/vault';
import { pageLocalStorage } from '../../services/storage/localStore';
import { fetchReleaseNotes } from './releaseNotes';
import { estimateUsage } from './settingsFormat';
import { teacherAvatar } from '../classSelection/classSelectionDeps';
import type { AvatarDeps } from './AvatarSection';
import { pageSchoolData, pageWhiteboardSection } from './school/pageSchoolData';
import type { SchoolDataDeps } from './school/schoolDataDeps';
import type { WhiteboardSectionDeps } from './school/WhiteboardSection';
import type { CredentialResetDeps } from './credentialReset';
import type { LockDeps, QrDeps } from './settingsLock';

export interface SettingsDeps {
  prefs: { get(key: string): Promise<unknown>; set(key: string, value: unknown): Promise<boolean> };
  emit(event: string, detail: unknown): void;
  lock: LockDeps;
  qr: QrDeps;
  downloads: {
    current(): Promise<string>;
    pickFolder(title: string): Promise<string | null>;
    set(path: string): Promise<void>;
    reset(): Promise<string>;
  } | null;
  reset: {
    hasStudentsToExpel(): boolean;
    leaveClass(expelStudents: boolean): Promise<unknown>;
    clearWebCaches(): Promise<unknown>;
    clearStorage(): Promise<void>;
    withdrawConsent(): Promise<unknown>;
    restart(): Promise<unknown>;
    usageBytes(): Promise<number>;
  };
  network: {
    profile(): Promise<TeacherBroadcastNetworkProfile>;
    setProfile(profile: TeacherBroadcastNetworkProfile): Promise<void>;
    levels(): Promise<TeacherReceivePreferences>;
    setLevel(which: keyof TeacherReceivePreferences, level: ReceiveLevel): Promise<void>;
  };
  credentials: CredentialResetDeps;
  avatar: AvatarDeps;
  schoolData: SchoolDataDeps;
  whiteboards: WhiteboardSectionDeps;
  appVersion(): Promise<string>;
  /** The release host's notes file of a version; null when it has none. */
  releaseNotes(version: string): Promise<unknown>;
  buildDate: string | undefined;
  now(): number;
  log: Pick<Console, 'warn' | 'error'>;
}

async function cacheStorageBytes(): Promise<number> {
  if (typeof caches === 'undefined') return 0;
  let total = 0;
  for (const name of await caches.keys()) {
    const cache = await caches.open(name);
    for (const request of await cache.keys()) {
      const response = await cache.match(request);
      if (response) total += (await response.clone().arrayBuffer()).byteLength;
    }
  }
  return total;
}

export function pageSettingsDeps(): SettingsDeps {
  const local = pageLocalStorage();
  return {
    prefs: { get: (key) => StorageHelper.getItem(key), set: (key, value) => StorageHelper.setItem(key, value) },
    emit: (event, detail) => appEventBus.emit(event, detail),
    lock: {
      post: async (path, body) => {
        const response = await serviceFetch(`${getInstanceBaseUrl('api', '')}${path}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify(body),
        });
        const text = await response.text();
        let parsed: unknown;
        try {
          parsed = text ? JSON.parse(text) : null;
        } catch {
          parsed = null;
        }
        return { status: response.status, body: parsed };
      },
      store: {
        getItem: async (key) => local?.getItem(key) ?? null,
        setItem: async (key, value) => void local?.setItem(key, value),
      },
    },
    qr: {
      generate: (body) => apiPost('license', '/admin/generate-settings-qr', body),
      status: () => apiGet('license', '/admin/settings-qr/status'),
    },
    downloads: isOrvel()
      ? {
          current: async () => {
            await pagePathManager.initialize();
            return pagePathManager.getBasePath();
          },
          pickFolder: async (title) => {
            const chosen = await invoke<string | string[] | null>('plugin:dialog|open', {
              options: { directory: true, multiple: false, title },
            });
            return Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
          },
          set: (path) => pagePathManager.setBasePath(path),
          reset: async () => {
            await pagePathManager.resetToDefault();
            return pagePathManager.getBasePath();
          },
        }
      : null,
    reset: {
      hasStudentsToExpel: () => appExitClassLeave.hasClassLeaveAndExpel(),
      leaveClass: (expelStudents) => appExitClassLeave.runClassLeaveBeforeExit({ expelStudents }),
      // The shell's HTTP caches; outside the shell the page has none of its own to clear.
      clearWebCaches: async () => (isOrvel() ? invoke('clear_web_cache') : undefined),
      clearStorage: async () => {
        // A storage that could not be emptied must not lead to a restart that looks like a finished reset.
        if (!(await StorageHelper.clear())) throw new Error('Failed to clear storage');
        local?.clear();
        globalThis.sessionStorage?.clear();
        if (typeof caches !== 'undefined') {
          for (const name of await caches.keys()) await caches.delete(name);
        }
      },
      withdrawConsent: () => setMonitoringConsent(false),
      restart: () => invoke('restart_app'),
      usageBytes: () =>
        estimateUsage({ local, session: globalThis.sessionStorage ?? null, cacheBytes: cacheStorageBytes }),
    },
    network: {
      profile: () => SettingsService.getInstance().getTeacherBroadcastNetworkProfile(),
      setProfile: (profile) => SettingsService.getInstance().setTeacherBroadcastNetworkProfile(profile),
      levels: () => SettingsService.getInstance().loadTeacherReceivePreferences(),
      setLevel: async (which, level) =>
        void (await SettingsService.getInstance().saveTeacherReceivePreferences({ [which]: level })),
    },
    avatar: {
      upload: (accessToken, dataUrl, mimeType) => teacherAvatar.upload(accessToken, dataUrl, mimeType),
      delete: (accessToken) => teacherAvatar.delete(accessToken),
    },
    schoolData: pageSchoolData,
    whiteboards: pageWhiteboardSection,
    credentials: {
      isPinSet: () => BrowserAutoLoginService.isPinSet(),
      teacherEmail: () => StorageHelper.getTeacherEmail(),
      // The sign-in request alone: no device id, so no lease; the tokens it answers with are dropped.
      signIn: (email, password) => pageAccountCalls.signIn(email, password, null),
      verifyPin: (pin) => BrowserAutoLoginService.verifyPin(pin),
      credentials: () => BrowserAutoLoginService.getAllCredentials(),
      deleteCredential: (id) => BrowserAutoLoginService.deleteCredential(id),
      lockSession: () => BrowserAutoLoginService.lockSession(),
    },
    appVersion: async () => {
      if (!isOrvel()) return '0.0.1';
      const info = await invoke<{ version?: string }>('plugin:app|version').catch(() => null);
      return typeof info === 'string' ? info : (info?.version ?? '0.0.1');
    },
    releaseNotes: (version) => fetchReleaseNotes(version),
    buildDate: import.meta.env.VORDA_APP_BUILD_DATE as string | undefined,
    now: () => Date.now(),
    log: console,
  };
}
