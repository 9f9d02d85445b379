// The background watcher of a student machine: configured once per set of credentials (the key survives screen
// remounts within the page), so that it can find the student's next class room and start the application for it.
// Page thread only.
import { isSpecialRoomAccount, type Profile } from '../../services/auth/provider/profiles';

const WATCHER_POLL_INTERVAL_MS = 5_000;
const WATCHER_SYNC_FAILED = '[AutoConnect] Failed to sync Orvel watcher info:';

export interface StudentCredentials {
  sessionKey: string | null;
  deviceId: string | null;
}

const text = (value: unknown) => (value === null || value === undefined ? '' : String(value).trim());
const textOrNull = (value: unknown) => (text(value) === '' ? null : text(value));

// The student's scope for the banner and the watcher.
export function studentScope(profile: Profile) {
  const special = isSpecialRoomAccount(profile);
  return {
    accountKind: special ? 'special_room' : 'student',
    schoolCode: text(profile.schoolCode),
    grade: special ? '' : text(profile.studentGrade),
    cls: special ? '' : text(profile.studentClass),
  };
}

export function credentialsComplete(profile: Profile, credentials: StudentCredentials): boolean {
  const scope = studentScope(profile);
  if (scope.accountKind === 'special_room')
    return !!scope.schoolCode && !!credentials.sessionKey && !!credentials.deviceId;
  return !!scope.schoolCode && !!scope.grade && !!scope.cls;
}

export interface WatcherBases {
  licenseBaseUrl: string;
  apiBaseUrl: string;
}

export function watcherInput(profile: Profile, credentials: StudentCredentials, bases: WatcherBases) {
  const scope = studentScope(profile);
  const special = scope.accountKind === 'special_room';
  return {
    accountKind: scope.accountKind,
    schoolCode: scope.schoolCode,
    ...(special ? {} : { grade: scope.grade, classNum: scope.cls }),
    schoolName: text(profile.SchoolName) || '-',
    userName: text(profile.UserName),
    studentNumber: special ? '' : text(profile.studentNumber),
    neisOfficeCode: textOrNull(profile.neisOfficeCode),
    neisSchoolCode: textOrNull(profile.neisSchoolCode ?? profile.schoolCode),
    sessionKey: credentials.sessionKey ?? '',
    deviceId: credentials.deviceId ?? '',
    licenseBaseUrl: bases.licenseBaseUrl,
    proxyBaseUrl: `${bases.apiBaseUrl}/proxy`,
    pollIntervalMs: WATCHER_POLL_INTERVAL_MS,
    launchAppOnRoomFound: true,
    registerAutostart: true,
    startNow: true,
  };
}

export type WatcherInput = ReturnType<typeof watcherInput>;

function watcherKey(input: WatcherInput): string {
  return [
    input.accountKind,
    input.schoolCode,
    input.grade ?? '',
    input.classNum ?? '',
    input.schoolName,
    input.userName,
    input.studentNumber,
    input.sessionKey,
    input.deviceId,
    input.licenseBaseUrl,
    input.proxyBaseUrl,
  ].join('|');
}

export interface WatcherConfiguratorDeps {
  configure(input: WatcherInput): Promise<unknown>;
  log: Pick<Console, 'warn'>;
}

export function createWatcherConfigurator(deps: WatcherConfiguratorDeps) {
  let configuredKey: string | null = null;
  let inFlightKey: string | null = null;
  return {
    // Resolves once the watcher has the input (or was already given it); `onReady` then marks auto-connect ready.
    async sync(input: WatcherInput, onReady: () => void): Promise<'unchanged' | 'configured' | 'failed'> {
      const key = watcherKey(input);
      if (key === configuredKey || key === inFlightKey) {
        onReady();
        return 'unchanged';
      }
      inFlightKey = key;
      try {
        await deps.configure(input);
        configuredKey = key;
        return 'configured';
      } catch (error) {
        deps.log.warn(WATCHER_SYNC_FAILED, error instanceof Error ? error.message : error);
        return 'failed';
      } finally {
        if (inFlightKey === key) inFlightKey = null;
        onReady();
      }
    },
  };
}

export type WatcherConfigurator = ReturnType<typeof createWatcherConfigurator>;
