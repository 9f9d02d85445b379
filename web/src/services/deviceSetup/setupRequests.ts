// What the device-setup client and the page's presence reports share: the client's types, what it reaches outside
// itself, the process-wide state (one foreground client, the request and execution queues) and the service requests.
// One page thread.
import type { Timers } from '../http/timers';
import { errorMessage, InitialSetupApiError, SetupErrorCode, type RecoveryProof } from './setupErrors';
import { DEVICE_CAPABILITIES } from './commandUtils';
import type { SetupCredentials, SetupResult, SetupStorage } from './setupStore';

export const REQUEST_TIMEOUT_MS = 15_000;
export const PRESENCE_INTERVAL_MS = 60_000;
export const POLL_CONNECTED_MS = 60_000;
export const POLL_FIRST_MS = 8_000;
export const BACKOFF_MAX_MS = 60_000;
export const RETRY_FIRST_MS = 3_000;
export const FALLBACK_SECOND_POLL_MS = 5_100;
export const RECONNECT_JITTER_MS = 1_000;
export const QUIT_PRESENCE_LIMIT_MS = 2_000;

export type SetupDeviceState = 'LOGIN_WAITING' | 'CLASS_SELECTION_IDLE';
export type PresenceState = SetupDeviceState | 'BACKGROUND' | 'OFFLINE' | 'IN_CLASS';
export type SetupTransport = 'DATA_CHANNEL' | 'SERVER_FALLBACK';

export const RUNNABLE_STATES: readonly string[] = ['LOGIN_WAITING', 'CLASS_SELECTION_IDLE'];
export const COMMAND_TYPES = [
  'STATUS_REQUEST',
  'IDENTIFY_SCREEN',
  'PLAY_SOUND',
  'FLASH',
  'LOGIN_GRANT',
  'LOGOUT',
  'RELOGIN',
] as const;
export type SetupCommandType = (typeof COMMAND_TYPES)[number];

export interface SetupCommand extends Record<string, unknown> {
  commandId: string;
  commandType: SetupCommandType;
  protocolVersion: number;
  deviceId: string;
  expiresAt: string;
  requiredState?: string;
}

export interface SetupSchool {
  schoolId: number | string | null;
  neisOfficeCode: string | null;
  neisSchoolCode: string | null;
}

export interface SetupCodeInfo {
  recoveryRequired: boolean;
  recovery?: { proof: RecoveryProof };
}

export type CommandExecutor = (command: SetupCommand) => Promise<SetupResult>;
export type SetupCodeListener = (code: string, info: SetupCodeInfo) => void;

// ---- what the client reaches outside itself

export interface SetupHttpReply {
  status: number;
  data: unknown;
}

export interface SetupSocketLike {
  readonly readyState: number; // 0 connecting, 1 open, 2 closing, 3 closed
  onopen: (() => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: (() => void) | null;
  onclose: (() => void) | null;
  send(text: string): void;
  close(): void;
}

export interface SetupChannelLike {
  readonly readyState: string;
  onmessage: ((event: { data: unknown }) => void) | null;
  send(text: string): void;
}

export interface SetupPeerLike {
  readonly connectionState: string;
  readonly remoteDescription: unknown;
  onicecandidate: ((event: { candidate: { toJSON?: () => unknown } | null }) => void) | null;
  onconnectionstatechange: (() => void) | null;
  ondatachannel: ((event: { channel: SetupChannelLike }) => void) | null;
  setRemoteDescription(description: { type: string; sdp: string }): Promise<void>;
  createAnswer(): Promise<{ type: string; sdp?: string }>;
  setLocalDescription(description: { type: string; sdp?: string }): Promise<void>;
  addIceCandidate(candidate: unknown): Promise<void>;
  close(): void;
}

export interface AppActivity {
  isActive(): boolean;
  subscribe(listener: (active: boolean) => void): () => void;
}

export interface InitialSetupDeps {
  // One request to the account service base; any HTTP status is a reply, a failed exchange rejects.
  http(request: {
    method: 'GET' | 'POST';
    path: string;
    body?: unknown;
    headers: Record<string, string>;
  }): Promise<SetupHttpReply>;
  storage: SetupStorage;
  timers: Timers;
  random(): number;
  socketUrl(): Promise<string>;
  openSocket(url: string): SetupSocketLike;
  // A browser peer connection without ICE servers.
  createPeer(): SetupPeerLike;
  hardwareId(): Promise<string>;
  appDeviceId(): string;
  battery(): Promise<{ level?: unknown; charging?: unknown } | null>;
  appVersion(): string;
  isShell(): boolean;
  activity: AppActivity;
  log: { info(...args: unknown[]): void; warn(...args: unknown[]): void; error(...args: unknown[]): void };
}

// ---- process-wide state

// What the process and the page need of the client that runs in the foreground.
export interface ForegroundSetupClient {
  isRunning(): boolean;
  stop(reason?: PresenceState): void;
  stopSilently(): void;
}

function serial() {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(job: () => Promise<T>): Promise<T> => {
    const run = tail.then(job, job);
    tail = run.catch(() => undefined);
    return run;
  };
}

export interface SetupProcess {
  quitting: boolean;
  foreground: ForegroundSetupClient | null;
  // The school of the last client, for presence reports made without one running.
  school: SetupSchool | null;
  readonly requests: <T>(job: () => Promise<T>) => Promise<T>;
  readonly executions: <T>(job: () => Promise<T>) => Promise<T>;
  // Commands being run by any client of the process: a client started meanwhile leaves their receipts alone.
  readonly executing: Set<string>;
}

export function createSetupProcess(): SetupProcess {
  return {
    quitting: false,
    foreground: null,
    school: null,
    requests: serial(),
    executions: serial(),
    executing: new Set(),
  };
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
export const isCommandId = (value: unknown): value is string => typeof value === 'string' && UUID.test(value);

const NO_SCHOOL: SetupSchool = { schoolId: null, neisOfficeCode: null, neisSchoolCode: null };

// ---- requests shared by the client and the page's presence reports

export class SetupRequests {
  constructor(
    private readonly deps: InitialSetupDeps,
    private readonly process: SetupProcess,
  ) {}

  // One request through the process queue, bounded by its time-out; refusals become InitialSetupApiError.
  send(method: 'GET' | 'POST', path: string, body: unknown, credentials: SetupCredentials | null): Promise<unknown> {
    const headers: Record<string, string> = { 'Content-Type': 'application/json' };
    if (credentials) {
      headers['X-Setup-Device-ID'] = credentials.stableDeviceId;
      headers['X-Setup-Device-Secret'] = credentials.deviceSecret;
    }
    return this.process.requests(() =>
      this.bounded(this.deps.http({ method, path, body, headers })).then((reply) => {
        if (reply.status < 200 || reply.status > 299) throw new InitialSetupApiError(reply.status, reply.data);
        return reply.data;
      }),
    );
  }

  // Receipt writes share the request queue, so a write never interleaves with a request that reads its result.
  write<T>(job: () => Promise<T>): Promise<T> {
    return this.process.requests(job);
  }

  private bounded<T>(work: Promise<T>): Promise<T> {
    const { timers } = this.deps;
    return new Promise<T>((resolve, reject) => {
      const timer = timers.setTimeout(() => reject(new Error(SetupErrorCode.requestTimeout)), REQUEST_TIMEOUT_MS);
      work.then(
        (value) => {
          timers.clearTimeout(timer);
          resolve(value);
        },
        (error: unknown) => {
          timers.clearTimeout(timer);
          reject(error instanceof Error ? error : new Error(errorMessage(error)));
        },
      );
    });
  }

  async profile(deviceId: string): Promise<Record<string, unknown>> {
    const school = this.process.school ?? NO_SCHOOL;
    const deviceName = `Orvel-${deviceId.slice(-6).toUpperCase()}`;
    let battery: { level?: unknown; charging?: unknown } | null = null;
    try {
      battery = await this.deps.battery();
    } catch {
      // The level is then unknown.
    }
    const level = battery?.level;
    return {
      schoolId: school.schoolId,
      neisOfficeCode: school.neisOfficeCode,
      neisSchoolCode: school.neisSchoolCode,
      deviceName,
      amaName: '',
      appVersion: this.deps.appVersion(),
      protocolVersion: 2,
      osVersion: 'web',
      apiVersion: 'web',
      model: deviceName,
      batteryLevel: typeof level === 'number' && level >= 0 && level <= 100 ? level : null,
      isCharging: battery?.charging === true,
      permissions: {
        camera: true,
        sound: DEVICE_CAPABILITIES.sound,
        flashSupported: DEVICE_CAPABILITIES.flash,
        directConnection: true,
        serverFallback: true,
        loginExpirySupported: true,
      },
    };
  }

  // The quit flag lets only "OFFLINE" through.
  async presence(state: PresenceState, credentials: SetupCredentials): Promise<void> {
    if (this.process.quitting && state !== 'OFFLINE') return;
    const profile = await this.profile(credentials.stableDeviceId);
    await this.send('POST', '/setup/devices/presence', { state, ...profile }, credentials);
  }
}

const SETUP_SOCKET_PATH = '/setup/ws/device';

// The setup socket's address: the account base with the service host's origin moved to the setup host, its scheme
// made a socket scheme, plus the socket path.
export function setupSocketUrl(base: string, hosts: { service: string; setup: string }): string {
  const url = new URL(base.replace(/\/+$/, ''));
  const onServiceHost = url.hostname === hosts.service && (url.port === '' || url.port === '443');
  if (onServiceHost) {
    url.hostname = hosts.setup;
    url.port = '';
  }
  url.protocol = url.protocol === 'https:' ? 'wss:' : url.protocol === 'http:' ? 'ws:' : url.protocol;
  return `${url.origin}${url.pathname.replace(/\/+$/, '')}${SETUP_SOCKET_PATH}`;
}
