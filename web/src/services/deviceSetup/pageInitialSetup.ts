// The page's device-setup client: the one process state, the client's reach into the page (the "license" HTTP
// instance, the storage layer, the shell's hardware identifier and battery, the browser's socket and peer
// connection, whether the main window is shown and not minimised), and the entry points for the quit controller
// and the room: the offline report before quit, and stopping the client with a presence state of the class.
import { orvelGlobal } from '../../orvel/shell';
import { getAppVersion } from '../bridge/appVersion';
import { OrvelAPI } from '../bridge/orvelApi';
import { isOrvel } from '../bridge/platform';
import { registerE2EHooks } from '../e2e/e2eHooks';
import { loadServiceEndpoints } from '../endpoints';
import { isHttpError } from '../http/client';
import { pageInstances } from '../http/instances';
import { realTimers } from '../http/timers';
import { getDeviceId } from '../storage/deviceId';
import { StorageHelper } from '../storage/storageHelper';
import builtInHosts from '../../../service-hosts.json';
import { InitialSetupClient, reportOfflineBeforeQuit, reportPresenceState } from './initialSetupClient';
import {
  createSetupProcess,
  REQUEST_TIMEOUT_MS,
  setupSocketUrl,
  type AppActivity,
  type CommandExecutor,
  type InitialSetupDeps,
  type PresenceState,
  type SetupCodeListener,
  type SetupDeviceState,
  type SetupPeerLike,
  type SetupSchool,
  type SetupSocketLike,
} from './setupRequests';

// Active while the main window is shown and not minimised.
function pageActivity(): AppActivity {
  const listeners = new Set<(active: boolean) => void>();
  let minimized = false;
  let installed = false;
  const visible = () => typeof document === 'undefined' || document.visibilityState === 'visible';
  const isActive = () => visible() && !minimized;
  let last = isActive();
  const changed = () => {
    const now = isActive();
    if (now === last) return;
    last = now;
    for (const listener of [...listeners]) listener(now);
  };
  const install = () => {
    if (installed) return;
    installed = true;
    if (typeof document !== 'undefined') document.addEventListener('visibilitychange', changed);
    const orvel = orvelGlobal();
    if (!orvel) return;
    const current = orvel.window.getCurrent();
    const follow = () =>
      void current
        .isMinimized()
        .then((value) => {
          minimized = value;
          changed();
        })
        .catch(() => undefined);
    for (const name of ['orvel://resized', 'orvel://focus', 'orvel://blur']) {
      void current.listen(name, follow).catch(() => undefined);
    }
    follow();
  };
  return {
    isActive,
    subscribe(listener) {
      install();
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

async function pageHttp(request: Parameters<InitialSetupDeps['http']>[0]) {
  try {
    const reply = await pageInstances().license.request({
      method: request.method,
      url: request.path,
      data: request.body,
      headers: request.headers,
      timeout: REQUEST_TIMEOUT_MS,
      // A refused device secret is no reason to rotate a signed-in teacher's tokens.
      retried: true,
    });
    return { status: reply.status, data: reply.data };
  } catch (error) {
    if (isHttpError(error) && error.response) return { status: error.response.status, data: error.response.data };
    throw error;
  }
}

let deps: InitialSetupDeps | null = null;

function pageDeps(): InitialSetupDeps {
  deps ??= {
    http: pageHttp,
    storage: StorageHelper,
    timers: realTimers,
    random: Math.random,
    socketUrl: async () => {
      await loadServiceEndpoints();
      return setupSocketUrl(pageInstances().license.baseURL, builtInHosts);
    },
    openSocket: (url) => new WebSocket(url) as unknown as SetupSocketLike,
    createPeer: () => new RTCPeerConnection({ iceServers: [] }) as unknown as SetupPeerLike,
    hardwareId: () => OrvelAPI.invoke<string>('initial_setup_get_hardware_id'),
    appDeviceId: getDeviceId,
    battery: async () => (await OrvelAPI.deviceStatus.getBatteryStatus()) as { level?: unknown; charging?: unknown },
    appVersion: getAppVersion,
    isShell: isOrvel,
    activity: pageActivity(),
    log: console,
  };
  return deps;
}

const pageProcess = createSetupProcess();

/** A client for a first-run screen; `start` makes it the page's foreground client. */
export function createInitialSetupClient(
  state: SetupDeviceState,
  school: SetupSchool,
  executor: CommandExecutor,
  onSetupCode: SetupCodeListener,
): InitialSetupClient {
  return new InitialSetupClient(pageDeps(), pageProcess, state, school, executor, onSetupCode);
}

/** Whether the application is in the foreground, as the page's setup clients see it. */
export function deviceSetupActivity(): AppActivity {
  return pageDeps().activity;
}

/** The quit controller's report: the device goes "OFFLINE", within 2 s. Never rejects. */
export function reportDeviceOfflineBeforeQuit(): Promise<void> {
  return reportOfflineBeforeQuit(pageDeps(), pageProcess);
}

/**
 * The room's hold on device setup: while a class is open the foreground client is stopped and the device reports
 * `state` (the class's "IN_CLASS"). A running client reports it as it stops; otherwise it is reported from the
 * stored credentials. Never rejects.
 */
export async function stopDeviceSetupForClass(state: PresenceState = 'IN_CLASS'): Promise<void> {
  const client = pageProcess.foreground;
  if (client?.isRunning()) {
    client.stop(state);
    return;
  }
  client?.stop(state);
  await reportPresenceState(pageDeps(), pageProcess, state).catch((error: unknown) =>
    console.warn('[InitialSetup] presence report failed:', error instanceof Error ? error.message : error),
  );
}

registerE2EHooks({ deviceSetup: { createInitialSetupClient } });
