// A fake `window.__ORVEL__` for web tests: one per test, installed with installFakeOrvel() and removed with
// uninstall(). Commands answer from scripts or from defaults, and every call lands in a log; windows are kept by
// label with their state; events go between the page's listeners, the test and the log of what the page emitted.
import { createCipheriv, createDecipheriv, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import type {
  InvokeOptions,
  OrvelEvent,
  OrvelEventHandler,
  OrvelGlobal,
  OrvelWindow,
  PhysicalPosition,
  PhysicalSize,
  UnlistenFn,
} from '../orvel/shell';
import { fakeLaneRuntimeCommands } from './fakeLaneRuntime';

// ---- scripted outcomes ---------------------------------------------------------------------------------------------

// Raw-body commands get their bytes as `args` and their `x-hv-` parameters in `options.headers`.
export type CommandHandler = (args: Record<string, unknown>, fake: FakeOrvel, options?: InvokeOptions) => unknown;

export type Outcome =
  | { kind: 'reply'; value: unknown }
  | { kind: 'failure'; text: string }
  | { kind: 'delay'; ms: number; then: Outcome }
  | { kind: 'never' }
  | { kind: 'handler'; handler: CommandHandler };

export const reply = (value: unknown = null): Outcome => ({ kind: 'reply', value });
// The command fails with this text, as the shell's commands do.
export const failure = (text: string): Outcome => ({ kind: 'failure', text });
// Settles after `ms` of the test's (fake) timers.
export const delay = (ms: number, then: Outcome = reply()): Outcome => ({ kind: 'delay', ms, then });
export const never = (): Outcome => ({ kind: 'never' });
export const handler = (fn: CommandHandler): Outcome => ({ kind: 'handler', handler: fn });

export interface CallRecord {
  command: string;
  args: unknown;
  options?: InvokeOptions;
}

export interface EmittedEvent {
  name: string;
  payload: unknown;
  target: string | null; // null: to everyone
}

// ---- default commands ----------------------------------------------------------------------------------------------

// Defaults answer the commands that every page may call; later areas add theirs with addDefaultCommands().
const defaultCommands = new Map<string, CommandHandler>();

export function addDefaultCommands(commands: Record<string, CommandHandler>): void {
  for (const [name, fn] of Object.entries(commands)) defaultCommands.set(name, fn);
}

export const FAKE_HOME = '/home/student';

const FAKE_PATHS: Record<string, string> = {
  tmp: '/tmp',
  temp: '/tmp',
  home: FAKE_HOME,
  desktop: `${FAKE_HOME}/Desktop`,
  document: `${FAKE_HOME}/Documents`,
  documents: `${FAKE_HOME}/Documents`,
  download: `${FAKE_HOME}/Downloads`,
  downloads: `${FAKE_HOME}/Downloads`,
  resource: '/opt/tovanta',
  appData: `${FAKE_HOME}/.local/share/com.halvorn.app`,
  app_data: `${FAKE_HOME}/.local/share/com.halvorn.app`,
  appConfig: `${FAKE_HOME}/.config/com.halvorn.app`,
  app_config: `${FAKE_HOME}/.config/com.halvorn.app`,
  appLocalData: `${FAKE_HOME}/.local/share/com.halvorn.app`,
  app_local_data: `${FAKE_HOME}/.local/share/com.halvorn.app`,
  appCache: `${FAKE_HOME}/.cache/com.halvorn.app`,
  app_cache: `${FAKE_HOME}/.cache/com.halvorn.app`,
  appLog: `${FAKE_HOME}/.local/share/com.halvorn.app/logs`,
  app_log: `${FAKE_HOME}/.local/share/com.halvorn.app/logs`,
};

const nothing: CommandHandler = () => null;

addDefaultCommands({
  greet: ({ name }) => `Hello, ${String(name)}! Welcome to Tovanta Orvel!`,
  get_app_info: () => ({ name: 'Tovanta', version: '0.7.0', orvel_version: '2.12.1', debug: false }),
  get_system_info: () => ({
    os: 'linux',
    os_version: '12',
    arch: 'x86_64',
    hostname: 'classroom-pc',
    username: 'student',
  }),
  get_app_paths: () => ({
    app_config_dir: FAKE_PATHS.appConfig,
    app_data_dir: FAKE_PATHS.appData,
    app_local_data_dir: FAKE_PATHS.appLocalData,
    app_cache_dir: FAKE_PATHS.appCache,
    app_log_dir: FAKE_PATHS.appLog,
    resource_dir: FAKE_PATHS.resource,
    home_dir: FAKE_PATHS.home,
    desktop_dir: FAKE_PATHS.desktop,
    document_dir: FAKE_PATHS.document,
    download_dir: FAKE_PATHS.download,
    temp_dir: FAKE_PATHS.temp,
  }),
  get_path: ({ name }) => {
    const path = FAKE_PATHS[String(name)];
    if (path === undefined) throw `Unknown path type: ${String(name)}`;
    return path;
  },
  get_platform: () => 'linux',
  get_arch: () => 'x86_64',
  get_current_dir: () => FAKE_HOME,
  get_env_var: ({ name }, fake) => fake.env[String(name)] ?? null,
  initial_setup_get_hardware_id: () => `ORVEL-${'0123456789abcdef'.repeat(4)}`,
  device_status_get_status: () => ({
    batteryLevel: null,
    batteryCharging: true,
    foregroundApp: null,
    foregroundAppIcon: null,
    runningApps: [],
  }),
  device_status_get_battery: () => ({ level: null, charging: true }),
  device_status_get_foreground_app: () => '',
  device_status_get_foreground_app_info: () => ({ name: '', iconDataUrl: null }),
  device_status_get_running_apps: () => [],
  get_local_ip: () => '192.0.2.10',
  get_preferred_lan_ip: () => '192.0.2.10',
  get_network_diagnostics: () => ({
    interfaces: [
      { name: 'eth0', ip: '192.0.2.10', subnet: '192.0.2', is_wifi: false, is_ethernet: true, is_lan_preferred: true },
    ],
    preferred_lan_ip: '192.0.2.10',
    preferred_lan_subnet: '192.0.2',
    interface_count: 1,
    wifi_count: 0,
    ethernet_count: 1,
  }),
  network_default_route_link_info: () => ({
    available: true,
    ifType: 6,
    wireless: false,
    transmitLinkSpeedBps: 1_000_000_000,
    receiveLinkSpeedBps: 1_000_000_000,
  }),
  http_post_raw: (args, fake) => forwardRaw(args, fake.fetch),
  http_post_multipart: (args, fake) => forwardMultipart(args, fake.fetch),
  acknowledge_quit_confirmation: nothing,
  cancel_quit: nothing,
  begin_quit_shutdown: nothing,
  confirm_quit: nothing,
  quit_app: nothing,
  restart_app: nothing,
  clear_web_cache: nothing,
  start_update_relaunch_watcher: nothing,
});

// ---- screen capture, the broadcast engine and the lane runtime ----------------------------------------------------

// What the fake broadcast engine holds for one FakeOrvel: sessions with their peers, the running pipelines.
export interface FakeBroadcastState {
  sessions: Map<string, { peers: Set<string>; preset: string; keyframes: number; frozen: boolean }>;
  pipelines: Set<string>;
}

const broadcastStates = new WeakMap<FakeOrvel, FakeBroadcastState>();

export function fakeBroadcastState(fake: FakeOrvel): FakeBroadcastState {
  let state = broadcastStates.get(fake);
  if (!state) {
    state = { sessions: new Map(), pipelines: new Set() };
    broadcastStates.set(fake, state);
  }
  return state;
}

export const FAKE_BROADCAST_OFFER =
  'v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n';

const broadcastOptions = (args: Record<string, unknown>) => (args.options ?? {}) as Record<string, unknown>;

function broadcastSession(fake: FakeOrvel, id: string) {
  const sessions = fakeBroadcastState(fake).sessions;
  if (!sessions.has(id)) sessions.set(id, { peers: new Set(), preset: 'auto', keyframes: 0, frozen: false });
  return sessions.get(id)!;
}

function existingPeer(fake: FakeOrvel, args: Record<string, unknown>): void {
  const { session_id: sessionId, peer_id: peerId } = broadcastOptions(args);
  if (!fakeBroadcastState(fake).sessions.get(String(sessionId))?.peers.has(String(peerId))) {
    throw `Broadcast peer ${String(peerId)} not found`;
  }
}

function fakeStats(fake: FakeOrvel, sessionId: string) {
  const session = fakeBroadcastState(fake).sessions.get(sessionId);
  return {
    session_id: sessionId,
    encoder_instances: session ? 1 : 0,
    peer_count: session?.peers.size ?? 0,
    frames_pushed: 0,
    bytes_pushed: 0,
    keyframes_requested: session?.keyframes ?? 0,
    quality_preset: session?.preset ?? 'auto',
  };
}

addDefaultCommands({
  wgc_pipeline_start: (args, fake) => {
    const id = String(broadcastOptions(args).session_id);
    if (fakeBroadcastState(fake).pipelines.has(id)) throw `WGC pipeline ${id} already running`;
    fakeBroadcastState(fake).pipelines.add(id);
    broadcastSession(fake, id);
    return null;
  },
  wgc_pipeline_stop: ({ sessionId }, fake) => void fakeBroadcastState(fake).pipelines.delete(String(sessionId)),
  wgc_pipeline_is_running: ({ sessionId }, fake) => fakeBroadcastState(fake).pipelines.has(String(sessionId)),
  wgc_pipeline_set_bitrate: ({ sessionId }, fake) => fakeBroadcastState(fake).pipelines.has(String(sessionId)),
  wgc_pipeline_request_keyframe: ({ sessionId }, fake) => fakeBroadcastState(fake).pipelines.has(String(sessionId)),
  screenshare_cleanup_all: (_args, fake) => void fakeBroadcastState(fake).pipelines.clear(),
  screenshare_encoder_identity: () => null,
  screenshare_broadcast_create_peer: (args, fake) => {
    const { session_id: sessionId, peer_id: peerId } = broadcastOptions(args);
    broadcastSession(fake, String(sessionId)).peers.add(String(peerId));
    return {
      session_id: sessionId,
      peer_id: peerId,
      offer_sdp: FAKE_BROADCAST_OFFER,
      queued_by_admission: false,
      handshake_in_flight: 1,
      handshake_queue_depth: 0,
    };
  },
  screenshare_broadcast_remove_peer: (args, fake) => {
    const { session_id: sessionId, peer_id: peerId } = broadcastOptions(args);
    fakeBroadcastState(fake).sessions.get(String(sessionId))?.peers.delete(String(peerId));
    return null;
  },
  screenshare_broadcast_reset_session: ({ sessionId }, fake) =>
    void fakeBroadcastState(fake).sessions.delete(String(sessionId)),
  screenshare_broadcast_set_remote_description: (args, fake) => existingPeer(fake, args),
  screenshare_broadcast_add_ice_candidate: (args, fake) => existingPeer(fake, args),
  screenshare_broadcast_request_keyframe: ({ sessionId }, fake) => {
    const session = fakeBroadcastState(fake).sessions.get(String(sessionId));
    if (session) session.keyframes += 1;
    return null;
  },
  screenshare_broadcast_set_frozen: ({ sessionId, frozen }, fake) => {
    const session = fakeBroadcastState(fake).sessions.get(String(sessionId));
    if (session) session.frozen = frozen === true;
    return !!session;
  },
  screenshare_broadcast_set_quality_preset: (args, fake) => {
    const { session_id: sessionId, preset } = broadcastOptions(args);
    broadcastSession(fake, String(sessionId)).preset = String(preset);
    return null;
  },
  screenshare_broadcast_push_encoded_frame: nothing,
  screenshare_broadcast_get_stats: ({ sessionId }, fake) => fakeStats(fake, String(sessionId)),
  screenshare_broadcast_get_summary: ({ sessionId }, fake) => ({
    stats: fakeStats(fake, String(sessionId)),
    track_mode: 'shared',
  }),
  screenshare_broadcast_get_diagnostics: ({ sessionId }, fake) => ({
    stats: fakeStats(fake, String(sessionId)),
    track_mode: 'shared',
  }),
  screenshare_broadcast_get_peer_diagnostics: () => null,
  screenshare_broadcast_get_backend_info: () => ({
    backend_name: 'fake',
    supports_real_webrtc_transport: true,
    supports_external_direct_interop: true,
  }),
});

// The student thumbnail capture: sessions the fake runs, their frame counts; frames come when a test emits them.
export interface FakeThumbnailSession {
  options: Record<string, unknown>;
  framesEmitted: number;
  alive: boolean;
}

const thumbnailStates = new WeakMap<FakeOrvel, Map<string, FakeThumbnailSession>>();

export function fakeThumbnailSessions(fake: FakeOrvel): Map<string, FakeThumbnailSession> {
  let sessions = thumbnailStates.get(fake);
  if (!sessions) {
    sessions = new Map();
    thumbnailStates.set(fake, sessions);
  }
  return sessions;
}

// One frame of a running thumbnail session reaches the page ("." in the session id becomes "_" in the event name).
export function emitThumbnailFrame(fake: FakeOrvel, sessionId: string, jpeg: Uint8Array, timestamp = Date.now()) {
  const session = fakeThumbnailSessions(fake).get(sessionId);
  if (session) session.framesEmitted += 1;
  const options = session?.options ?? {};
  fake.fireEvent(`student-thumbnail-frame:${sessionId.replace(/\./g, '_')}`, {
    session_id: sessionId,
    data: Buffer.from(jpeg).toString('base64'),
    width: options.width ?? 426,
    height: options.height ?? 240,
    timestamp,
  });
}

addDefaultCommands({
  student_thumbnail_start: (args, fake) => {
    const options = broadcastOptions(args);
    fakeThumbnailSessions(fake).set(String(options.session_id), { options, framesEmitted: 0, alive: true });
    return null;
  },
  student_thumbnail_stop: ({ sessionId }, fake) => void fakeThumbnailSessions(fake).delete(String(sessionId)),
  student_thumbnail_status: ({ sessionId }, fake) => {
    const session = fakeThumbnailSessions(fake).get(String(sessionId));
    return {
      alive: session?.alive ?? false,
      frames_emitted: session?.framesEmitted ?? 0,
      last_frame_age_ms: 0,
      since_start_ms: 0,
      start_failed: false,
      known: !!session,
    };
  },
});

// The lane runtime keeps lanes per fake and connects two of them when their offer and answer meet.
addDefaultCommands(fakeLaneRuntimeCommands);

// ---- file-transfer chunk encryption: real AES-256-CBC with PKCS#7 padding, failing with the shell's texts ----------

function sessionKeyBytes(keyHex: string): Buffer {
  if (keyHex.length % 2 !== 0 || /[^0-9a-fA-F]/.test(keyHex)) throw `키 디코딩 실패: Invalid hex string`;
  const key = Buffer.from(keyHex, 'hex');
  if (key.length !== 32) throw `키 길이가 잘못됨: ${key.length} (32바이트 필요)`;
  return key;
}

function headerOf(options: InvokeOptions | undefined, name: string): string {
  const headers = options?.headers;
  const value = Array.isArray(headers) ? headers.find(([key]) => key.toLowerCase() === name)?.[1] : headers?.[name];
  if (value === undefined) throw `ft_decrypt_chunk_raw expects the header ${name}`;
  return value;
}

addDefaultCommands({
  ft_generate_session_key: () => randomBytes(32).toString('hex'),
  ft_encrypt_chunk: ({ data, keyHex }) => {
    const key = sessionKeyBytes(String(keyHex));
    const iv = randomBytes(16);
    const cipher = createCipheriv('aes-256-cbc', key, iv);
    const encrypted = Buffer.concat([cipher.update(Uint8Array.from(data as ArrayLike<number>)), cipher.final()]);
    // As the shell's transport hands a byte array back.
    return { iv: iv.toString('hex'), encrypted_data: new Uint8Array(encrypted) };
  },
  // The sender's read and encryption in one call, from the real disk, answered as Base64 texts.
  ft_read_encrypted_chunk: ({ path, offset, length, keyHex }) => {
    const key = sessionKeyBytes(String(keyHex));
    const start = Number(offset);
    const plain = readFileSync(String(path)).subarray(start, start + Number(length));
    const iv = randomBytes(16);
    const cipher = createCipheriv('aes-256-cbc', key, iv);
    const encrypted = Buffer.concat([cipher.update(plain), cipher.final()]);
    return { iv: iv.toString('base64'), encrypted: encrypted.toString('base64') };
  },
  ft_decrypt_chunk_raw: (raw, _fake, options) => {
    if (!ArrayBuffer.isView(raw)) throw 'ft_decrypt_chunk_raw expects a raw binary body';
    const body = new Uint8Array(raw.buffer, raw.byteOffset, raw.byteLength);
    const key = sessionKeyBytes(headerOf(options, 'x-hv-key-hex'));
    const ivHex = headerOf(options, 'x-hv-iv-hex');
    const iv = Buffer.from(ivHex, 'hex');
    if (iv.length !== 16) throw `IV 길이가 잘못됨: ${iv.length} (16바이트 필요)`;
    if (body.length === 0 || body.length % 16 !== 0)
      throw '복호화 실패: ciphertext length is not a positive multiple of 16';
    const decipher = createDecipheriv('aes-256-cbc', key, iv);
    try {
      const plain = Buffer.concat([decipher.update(body), decipher.final()]);
      return new Uint8Array(plain).buffer;
    } catch {
      throw '복호화 실패: invalid padding';
    }
  },
});

// ---- HTTP on the page's behalf, over a real fetch ------------------------------------------------------------------

function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

async function answerOf(response: Response) {
  const bytes = new Uint8Array(await response.arrayBuffer());
  const headers: [string, string][] = [];
  response.headers.forEach((value, name) => headers.push([name, value]));
  return {
    status: response.status,
    statusText: response.statusText,
    headers,
    url: response.url,
    body: new TextDecoder().decode(bytes),
    decodedBodyLen: bytes.length,
  };
}

async function forwardRaw(args: Record<string, unknown>, fetchFn: typeof fetch) {
  // As the shell's argument decoding: the body is always a text.
  if (typeof args.bodyBase64 !== 'string') {
    throw `invalid args \`bodyBase64\` for command \`http_post_raw\`: invalid type: ${args.bodyBase64 === null ? 'null' : typeof args.bodyBase64}, expected a string`;
  }
  const bodyBase64 = args.bodyBase64;
  const response = await fetchFn(String(args.url), {
    method: String(args.method ?? 'POST'),
    headers: (args.headers as [string, string][] | undefined) ?? [],
    body: bodyBase64 ? decodeBase64(bodyBase64) : undefined,
  });
  return answerOf(response);
}

async function forwardMultipart(args: Record<string, unknown>, fetchFn: typeof fetch) {
  const textParts = (args.textParts as { name: string; value: string }[] | undefined) ?? [];
  const fileParts =
    (args.fileParts as { name: string; filename: string; mimeType: string; bodyBase64: string }[] | undefined) ?? [];
  const fileBytes = fileParts.map((part) => decodeBase64(part.bodyBase64));
  const boundary = `----tovanta-fake-${Math.random().toString(16).slice(2)}`;
  const encoder = new TextEncoder();
  const chunks: Uint8Array[] = [];
  const quoted = (text: string) => text.replace(/"/g, '%22');
  for (const part of textParts) {
    chunks.push(encoder.encode(`--${boundary}\r\nContent-Disposition: form-data; name="${quoted(part.name)}"\r\n\r\n`));
    chunks.push(encoder.encode(`${part.value}\r\n`));
  }
  fileParts.forEach((part, i) => {
    chunks.push(
      encoder.encode(
        `--${boundary}\r\nContent-Disposition: form-data; name="${quoted(part.name)}"; filename="${quoted(part.filename)}"\r\n` +
          `Content-Type: ${part.mimeType}\r\n\r\n`,
      ),
    );
    chunks.push(fileBytes[i], encoder.encode('\r\n'));
  });
  chunks.push(encoder.encode(`--${boundary}--\r\n`));
  const body = new Uint8Array(chunks.reduce((n, chunk) => n + chunk.length, 0));
  chunks.reduce((offset, chunk) => (body.set(chunk, offset), offset + chunk.length), 0);
  const sentContentType = `multipart/form-data; boundary=${boundary}`;
  const headers = new Headers((args.headers as [string, string][] | undefined) ?? []);
  headers.set('content-type', sentContentType);
  const response = await fetchFn(String(args.url), { method: 'POST', headers, body });
  return {
    ...(await answerOf(response)),
    textPartNames: textParts.map((part) => part.name),
    textPartValueLens: textParts.map((part) => new TextEncoder().encode(part.value).length),
    filePartLens: fileBytes.map((bytes) => bytes.length),
    sentContentType,
    sentBodyLen: body.length,
  };
}

// ---- windows -------------------------------------------------------------------------------------------------------

export interface FakeWindowState {
  visible: boolean;
  maximized: boolean;
  minimized: boolean;
  fullscreen: boolean;
  focused: boolean;
  alwaysOnTop: boolean;
  title: string;
  position: PhysicalPosition;
  size: PhysicalSize;
}

export interface WindowOperation {
  label: string;
  operation: string;
  args: unknown[];
}

const defaultWindowState = (label: string): FakeWindowState => ({
  visible: true,
  maximized: false,
  minimized: false,
  fullscreen: false,
  focused: label === 'main',
  alwaysOnTop: false,
  title: label,
  position: { x: 100, y: 80 },
  size: { width: 1280, height: 862 },
});

export class FakeWindow implements OrvelWindow {
  state: FakeWindowState;
  // Each operation settles after this many ms of the test's timers (0: on the next microtask).
  delayMs = 0;

  constructor(
    readonly label: string,
    private readonly fake: FakeOrvel,
    state: Partial<FakeWindowState> = {},
  ) {
    this.state = { ...defaultWindowState(label), ...state };
  }

  private run<T>(operation: string, args: unknown[], act: () => T): Promise<T> {
    return new Promise<T>((resolve) => {
      const settle = () => {
        this.fake.windowOperations.push({ label: this.label, operation, args });
        resolve(act());
      };
      if (this.delayMs > 0) setTimeout(settle, this.delayMs);
      else queueMicrotask(settle);
    });
  }

  private change(operation: string, args: unknown[], patch: () => Partial<FakeWindowState>): Promise<void> {
    return this.run(operation, args, () => {
      Object.assign(this.state, patch());
    });
  }

  show = () => this.change('show', [], () => ({ visible: true }));
  hide = () => this.change('hide', [], () => ({ visible: false }));
  close = () => this.change('close', [], () => this.fake.removeWindow(this.label));
  destroy = () => this.change('destroy', [], () => this.fake.removeWindow(this.label));
  minimize = () => this.change('minimize', [], () => ({ minimized: true }));
  unminimize = () => this.change('unminimize', [], () => ({ minimized: false }));
  maximize = () => this.change('maximize', [], () => ({ maximized: true }));
  unmaximize = () => this.change('unmaximize', [], () => ({ maximized: false }));
  setFocus = () => this.change('setFocus', [], () => ({ focused: true }));
  setTitle = (title: string) => this.change('setTitle', [title], () => ({ title }));
  setFullscreen = (fullscreen: boolean) => this.change('setFullscreen', [fullscreen], () => ({ fullscreen }));
  setAlwaysOnTop = (onTop: boolean) => this.change('setAlwaysOnTop', [onTop], () => ({ alwaysOnTop: onTop }));
  setPosition = (position: PhysicalPosition) => this.change('setPosition', [position], () => ({ position }));
  setSize = (size: PhysicalSize) => this.change('setSize', [size], () => ({ size }));
  center = () => this.change('center', [], () => ({}));
  startDragging = () => this.change('startDragging', [], () => ({}));
  isVisible = () => this.run('isVisible', [], () => this.state.visible);
  isMaximized = () => this.run('isMaximized', [], () => this.state.maximized);
  isMinimized = () => this.run('isMinimized', [], () => this.state.minimized);
  isFullscreen = () => this.run('isFullscreen', [], () => this.state.fullscreen);
  isFocused = () => this.run('isFocused', [], () => this.state.focused);
  outerPosition = () => this.run('outerPosition', [], () => ({ ...this.state.position }));
  outerSize = () => this.run('outerSize', [], () => ({ ...this.state.size }));
  listen = <T>(name: string, fn: OrvelEventHandler<T>) => this.fake.global.event.listen(name, fn);
  emit = (name: string, payload?: unknown) => this.fake.global.event.emit(name, payload);
}

// ---- the fake ------------------------------------------------------------------------------------------------------

const EVENT_NAME = /^[A-Za-z0-9\-/:_]+$/;

export interface FakeOrvelOptions {
  // The label of the page's own window (default "main").
  label?: string;
  // Further windows that exist from the start.
  windows?: string[];
  // What get_env_var reports.
  env?: Record<string, string>;
  // The fetch that http_post_raw and http_post_multipart use (default the global one).
  fetch?: typeof fetch;
}

export class FakeOrvel {
  readonly calls: CallRecord[] = [];
  readonly emitted: EmittedEvent[] = [];
  readonly windowOperations: WindowOperation[] = [];
  readonly windows = new Map<string, FakeWindow>();
  readonly env: Record<string, string>;
  readonly fetch: typeof fetch;
  readonly label: string;
  readonly global: OrvelGlobal;

  private readonly scripts = new Map<string, Outcome[]>();
  private readonly persistent = new Map<string, Outcome>();
  private readonly listeners = new Map<string, Map<number, OrvelEventHandler>>();
  private nextListenerId = 1;
  private nextEventId = 1;

  constructor(options: FakeOrvelOptions = {}) {
    this.label = options.label ?? 'main';
    this.env = { ...(options.env ?? {}) };
    this.fetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    for (const label of [this.label, ...(options.windows ?? [])]) this.addWindow(label);
    this.global = this.makeGlobal();
  }

  // ---- commands

  // Every later call of `command` gets this outcome.
  script(command: string, outcome: Outcome): this {
    this.persistent.set(command, outcome);
    return this;
  }

  // The next call of `command` gets this outcome; queued outcomes go before the persistent one.
  scriptOnce(command: string, ...outcomes: Outcome[]): this {
    this.scripts.set(command, [...(this.scripts.get(command) ?? []), ...outcomes]);
    return this;
  }

  callsOf(command: string): unknown[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  private outcomeFor(command: string): Outcome | undefined {
    const queued = this.scripts.get(command);
    if (queued && queued.length > 0) return queued.shift();
    const scripted = this.persistent.get(command);
    if (scripted) return scripted;
    const fallback = defaultCommands.get(command);
    return fallback ? handler(fallback) : undefined;
  }

  private settle(outcome: Outcome, args: Record<string, unknown>, options?: InvokeOptions): Promise<unknown> {
    switch (outcome.kind) {
      case 'reply':
        return Promise.resolve(outcome.value);
      case 'failure':
        return Promise.reject(outcome.text);
      case 'never':
        return new Promise(() => undefined);
      case 'delay':
        return new Promise((resolve) => setTimeout(resolve, outcome.ms)).then(() =>
          this.settle(outcome.then, args, options),
        );
      case 'handler':
        // A handler fails by throwing (or rejecting with) its text.
        return Promise.resolve()
          .then(() => outcome.handler(args, this, options))
          .then((value) => (value === undefined ? null : value));
    }
  }

  private invoke(command: string, args?: unknown, options?: InvokeOptions): Promise<unknown> {
    this.calls.push(options ? { command, args, options } : { command, args });
    const outcome = this.outcomeFor(command);
    if (!outcome) return Promise.reject(`Command ${command} not found`);
    const record = typeof args === 'object' && args !== null ? (args as Record<string, unknown>) : {};
    return this.settle(outcome, record, options);
  }

  // ---- windows

  addWindow(label: string, state: Partial<FakeWindowState> = {}): FakeWindow {
    const created = new FakeWindow(label, this, state);
    this.windows.set(label, created);
    return created;
  }

  removeWindow(label: string): Partial<FakeWindowState> {
    this.windows.delete(label);
    return { visible: false };
  }

  window(label: string = this.label): FakeWindow {
    const found = this.windows.get(label);
    if (!found) throw new Error(`no fake window ${label}`);
    return found;
  }

  // ---- events

  // A native event (any event the shell sends, "system://screen-lock-changed" and the like) reaches the page.
  fireEvent(name: string, payload: unknown = null): void {
    const handlers = this.listeners.get(name);
    if (!handlers) return;
    const event = { event: name, id: this.nextEventId++, payload };
    for (const [, fn] of [...handlers]) fn(event as OrvelEvent);
  }

  listenerCount(name: string): number {
    return this.listeners.get(name)?.size ?? 0;
  }

  private listen(name: string, fn: OrvelEventHandler): Promise<UnlistenFn> {
    if (!EVENT_NAME.test(name)) {
      return Promise.reject('Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.');
    }
    const id = this.nextListenerId++;
    if (!this.listeners.has(name)) this.listeners.set(name, new Map());
    this.listeners.get(name)!.set(id, fn);
    return Promise.resolve(() => {
      this.listeners.get(name)?.delete(id);
    });
  }

  private emit(name: string, payload: unknown, target: string | null): Promise<void> {
    if (!EVENT_NAME.test(name)) {
      return Promise.reject('Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.');
    }
    this.emitted.push({ name, payload: payload ?? null, target });
    // As in the shell: an event to everyone, or to this page's window, comes back to the page's own listeners.
    if (target === null || target === this.label) queueMicrotask(() => this.fireEvent(name, payload ?? null));
    return Promise.resolve();
  }

  private makeGlobal(): OrvelGlobal {
    // The shell's objects below are plain literals with methods of their own `this`; they reach the fake by name.
    // eslint-disable-next-line @typescript-eslint/no-this-alias
    const fake = this;
    const event: OrvelGlobal['event'] = {
      listen: <T>(name: string, fn: OrvelEventHandler<T>) => fake.listen(name, fn as OrvelEventHandler),
      once: <T>(name: string, fn: OrvelEventHandler<T>) => {
        let off: UnlistenFn = () => undefined;
        const promise = fake.listen(name, (e) => {
          off();
          (fn as OrvelEventHandler)(e);
        });
        return promise.then((unlisten) => (off = unlisten));
      },
      emit: (name, payload) => fake.emit(name, payload, null),
      emitTo: (target, name, payload) => fake.emit(name, payload, String(target)),
    };
    return {
      core: {
        invoke: <T>(command: string, args?: unknown, options?: InvokeOptions) =>
          fake.invoke(command, args, options) as Promise<T>,
      },
      event,
      window: {
        getCurrent: () => fake.window(fake.label),
        getCurrentWindow: () => fake.window(fake.label),
        Window: { getByLabel: (label: string) => Promise.resolve(fake.windows.get(label) ?? null) },
      },
    };
  }

  uninstall(): void {
    if (window.__ORVEL__ === this.global) delete window.__ORVEL__;
  }
}

export function installFakeOrvel(options: FakeOrvelOptions = {}): FakeOrvel {
  const fake = new FakeOrvel(options);
  window.__ORVEL__ = fake.global;
  return fake;
}
