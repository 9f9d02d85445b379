// Device setup: classroom machines enrol before anyone signs in, report presence, and take the administrator's
// commands by polling or over a data channel that an operator opens through the setup sockets. Devices, their
// secrets (hashed), setup and registration codes, commands and acknowledgements live in the database.
//
// The device socket authenticates with the device's id and secret and receives the operator's signals and the
// notice that a fallback command waits. The operator socket is the stand-in's own stand-in for the administrator's
// console: it needs a token the test process takes from the control, and relays signals to one device at a time.
import { createHash, randomBytes, randomInt, randomUUID, timingSafeEqual } from 'node:crypto';
import type { IncomingMessage } from 'node:http';
import { WebSocket } from 'ws';
import { AttemptBudget } from './attemptBudget.js';
import { pushNewest } from './bounds.js';
import type { Clock } from './clock.js';
import type { Db } from './db.js';
import { header } from './httpUtil.js';
import { isObject, text, type Json } from './values.js';

const SCHEMA = `
CREATE TABLE IF NOT EXISTS setup_devices (
  stable_device_id TEXT PRIMARY KEY, secret_hash TEXT NOT NULL, setup_code TEXT NOT NULL UNIQUE,
  registration_code TEXT NOT NULL, profile TEXT NOT NULL, platform TEXT NOT NULL, state TEXT,
  last_seen INTEGER, revoked INTEGER NOT NULL DEFAULT 0, failed_attempts INTEGER NOT NULL DEFAULT 0,
  locked_until INTEGER, created_at INTEGER NOT NULL, code_expires_at INTEGER);
CREATE TABLE IF NOT EXISTS setup_commands (
  command_id TEXT PRIMARY KEY, device_id TEXT NOT NULL, command TEXT NOT NULL, delivery TEXT NOT NULL,
  status TEXT NOT NULL, execution_token TEXT, transport TEXT, result TEXT, created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL);
`;

export const SETUP_DEVICE_SOCKET_PATH = '/setup/ws/device';
export const SETUP_OPERATOR_SOCKET_PATH = '/setup/ws/operator';
export const MAX_RECOVERY_ATTEMPTS = 5;
export const RECOVERY_LOCK_SECONDS = 900;
const COMMAND_LIFETIME_MS = 5 * 60_000;
const CONFIRMATION_LIFETIME_MS = 5 * 60_000;
// A setup code lives this long after the device was last heard from (enrolment, presence, a new code); after that
// it is free for another device, and the device gets a fresh one when it enrols again.
export const SETUP_CODE_LIFETIME_MS = 24 * 60 * 60_000;
// Draws of a free code before the enrolment is refused instead of searching on.
const SETUP_CODE_DRAWS = 64;
// New devices one address may enrol in an hour (a school behind one address enrols its classrooms at once).
export const ENROLMENTS_PER_ADDRESS = 200;
const ENROLMENT_WINDOW_MS = 60 * 60_000;
// Confirmation codes kept at once (the newest).
export const MAX_CONFIRMATIONS = 200;
// Profile texts are names and versions.
export const MAX_PROFILE_TEXT = 128;
const COMMAND_TYPES = new Set([
  'STATUS_REQUEST',
  'IDENTIFY_SCREEN',
  'PLAY_SOUND',
  'FLASH',
  'LOGIN_GRANT',
  'LOGOUT',
  'RELOGIN',
]);
const PROFILE_FIELDS = [
  'schoolId',
  'neisOfficeCode',
  'neisSchoolCode',
  'deviceName',
  'amaName',
  'appVersion',
  'protocolVersion',
  'osVersion',
  'apiVersion',
  'model',
  'batteryLevel',
  'isCharging',
  'permissions',
];

// A refusal in the setup endpoints' own shape: the code in `error`, details beside it.
export class SetupRefusal extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    readonly extra: Json = {},
  ) {
    super(code);
  }
}

export type Answer = { status: number; body: Json };

const answer = (body: Json, status = 200): Answer => ({ status, body: { success: true, ...body } });

export const refusalAnswer = (refusal: SetupRefusal): Answer => ({
  status: refusal.status,
  body: { success: false, error: refusal.code, message: refusal.code, ...refusal.extra },
});

interface DeviceRow {
  stable_device_id: string;
  secret_hash: string;
  setup_code: string;
  registration_code: string;
  profile: string;
  platform: string;
  state: string | null;
  last_seen: number | null;
  revoked: number;
  failed_attempts: number;
  locked_until: number | null;
  code_expires_at: number | null;
}

interface CommandRow {
  command_id: string;
  device_id: string;
  command: string;
  delivery: string;
  status: string;
  execution_token: string | null;
  transport: string | null;
  result: string | null;
  expires_at: number;
}

export interface SetupDeviceView {
  stableDeviceId: string;
  setupCode: string;
  registrationCode: string;
  platform: string;
  profile: Json;
  state: string | null;
  lastSeen: number | null;
  revoked: boolean;
  socketConnected: boolean;
}

export interface SetupCommandView {
  commandId: string;
  deviceId: string;
  commandType: string;
  delivery: string;
  status: string;
  transport: string | null;
  result: Json | null;
}

const hashSecret = (secret: string) => createHash('sha256').update(secret, 'utf8').digest('hex');

function sameHash(secret: string, stored: string): boolean {
  const a = Buffer.from(hashSecret(secret), 'hex');
  const b = Buffer.from(stored, 'hex');
  return a.length === b.length && timingSafeEqual(a, b);
}

const newSecret = () => randomBytes(32).toString('base64url');
const newCode = (digits: number) => String(randomInt(0, 10 ** digits)).padStart(digits, '0');

// A profile field is a short text, a number, a flag or null; `permissions` a small record of flags.
function validField(field: string, value: unknown): boolean {
  if (value === null || typeof value === 'boolean' || typeof value === 'number') return true;
  if (typeof value === 'string') return value.length <= MAX_PROFILE_TEXT;
  if (field !== 'permissions' || !isObject(value)) return false;
  const entries = Object.entries(value);
  return entries.length <= 16 && entries.every(([key, flag]) => key.length <= 64 && typeof flag === 'boolean');
}

function profileOf(body: Json): Json {
  const profile: Json = {};
  for (const field of PROFILE_FIELDS) {
    if (!(field in body)) continue;
    if (!validField(field, body[field])) throw new SetupRefusal(400, 'invalid_request', { field });
    profile[field] = body[field];
  }
  return profile;
}

export class DeviceSetup {
  private readonly deviceSockets = new Map<string, WebSocket>();
  private readonly operators = new Map<string, { ws: WebSocket; deviceId: string | null }>();
  private readonly operatorTokens = new Set<string>();
  // The administrator confirmation codes issued, oldest first.
  private readonly confirmations: { deviceId: string; code: string; expiresAt: string }[] = [];
  private readonly enrolments: AttemptBudget;

  constructor(
    private readonly db: Db,
    private readonly clock: Clock,
  ) {
    db.exec(SCHEMA);
    const columns = db.prepare('PRAGMA table_info(setup_devices)').all() as { name: string }[];
    if (!columns.some((column) => column.name === 'code_expires_at'))
      db.exec('ALTER TABLE setup_devices ADD COLUMN code_expires_at INTEGER');
    this.enrolments = new AttemptBudget(() => clock.now(), ENROLMENT_WINDOW_MS, { address: ENROLMENTS_PER_ADDRESS });
  }

  // ---- HTTP

  private device(id: string): DeviceRow | undefined {
    return this.db.prepare('SELECT * FROM setup_devices WHERE stable_device_id = ?').get(id) as DeviceRow | undefined;
  }

  // A code no live device holds; a device whose code expired gives it up (it gets a fresh one when it enrols).
  // Refused after a bounded search, so that a full code space never stalls the service.
  private freeSetupCode(): string {
    const now = this.clock.now();
    for (let draw = 0; draw < SETUP_CODE_DRAWS; draw++) {
      const code = newCode(6);
      const holder = this.db.prepare('SELECT * FROM setup_devices WHERE setup_code = ?').get(code) as
        DeviceRow | undefined;
      if (holder && !this.codeExpired(holder, now)) continue;
      if (holder) {
        this.db
          .prepare('UPDATE setup_devices SET setup_code = ? WHERE stable_device_id = ?')
          .run(`expired:${holder.stable_device_id}`, holder.stable_device_id);
      }
      return code;
    }
    throw new SetupRefusal(503, 'setup_code_unavailable');
  }

  private codeExpired(device: DeviceRow, now: number): boolean {
    return device.setup_code.startsWith('expired:') || (device.code_expires_at ?? 0) <= now;
  }

  // The device's live code, a fresh one when its own expired; either way it lives on from now.
  private liveSetupCode(device: DeviceRow): string {
    const now = this.clock.now();
    const code = this.codeExpired(device, now) ? this.freeSetupCode() : device.setup_code;
    this.db
      .prepare('UPDATE setup_devices SET setup_code = ?, code_expires_at = ? WHERE stable_device_id = ?')
      .run(code, now + SETUP_CODE_LIFETIME_MS, device.stable_device_id);
    return code;
  }

  // The device that the request's headers prove; 401 "invalid_device_auth" for an unknown, wrong or revoked one.
  authenticate(request: IncomingMessage): DeviceRow {
    const id = header(request, 'X-Setup-Device-ID') ?? '';
    const secret = header(request, 'X-Setup-Device-Secret') ?? '';
    const device = id ? this.device(id) : undefined;
    if (!device || device.revoked || !secret || !sameHash(secret, device.secret_hash)) {
      throw new SetupRefusal(401, 'invalid_device_auth');
    }
    return device;
  }

  enroll(body: Json, address = ''): Answer {
    const stableDeviceId = text(body.stableDeviceId);
    if (!stableDeviceId || stableDeviceId.length > 200) throw new SetupRefusal(400, 'invalid_request');
    const profile = JSON.stringify(profileOf(body));
    const platform = text(body.platform).slice(0, 32) || 'UNKNOWN';
    const now = this.clock.now();
    const known = this.device(stableDeviceId);
    if (!known) {
      // Enrolment needs no credentials, so new devices are budgeted by address.
      const scopes = [{ kind: 'address', key: address }];
      const waitMs = this.enrolments.waitFor(scopes);
      if (waitMs > 0)
        throw new SetupRefusal(429, 'too_many_enrollments', { retryAfterSeconds: Math.ceil(waitMs / 1000) });
      const secret = newSecret();
      const setupCode = this.freeSetupCode();
      this.enrolments.failed(scopes);
      this.db
        .prepare(
          `INSERT INTO setup_devices (stable_device_id, secret_hash, setup_code, registration_code, profile, platform,
             created_at, code_expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)`,
        )
        .run(
          stableDeviceId,
          hashSecret(secret),
          setupCode,
          newCode(8),
          profile,
          platform,
          now,
          now + SETUP_CODE_LIFETIME_MS,
        );
      return answer({ device: { stableDeviceId, setupCode }, deviceSecret: secret });
    }
    const existing = text(body.existingSecret);
    if (!known.revoked && existing && sameHash(existing, known.secret_hash)) {
      this.db
        .prepare('UPDATE setup_devices SET profile = ?, platform = ? WHERE stable_device_id = ?')
        .run(profile, platform, stableDeviceId);
      return answer({ device: { stableDeviceId, setupCode: this.liveSetupCode(known) } });
    }
    // Whoever does not hold the secret must prove the device is theirs with its registration code.
    if (known.locked_until !== null && known.locked_until > now) {
      throw new SetupRefusal(429, 'device_recovery_locked', {
        retryAfterSeconds: Math.ceil((known.locked_until - now) / 1000),
      });
    }
    const registrationCode = text(body.registrationCode);
    if (!registrationCode) {
      throw new SetupRefusal(409, 'device_recovery_required', { recovery: { proof: 'registration_code' } });
    }
    if (registrationCode !== known.registration_code) {
      const failed = known.failed_attempts + 1;
      const locked = failed >= MAX_RECOVERY_ATTEMPTS;
      this.db
        .prepare('UPDATE setup_devices SET failed_attempts = ?, locked_until = ? WHERE stable_device_id = ?')
        .run(locked ? 0 : failed, locked ? now + RECOVERY_LOCK_SECONDS * 1000 : null, stableDeviceId);
      if (locked) throw new SetupRefusal(429, 'device_recovery_locked', { retryAfterSeconds: RECOVERY_LOCK_SECONDS });
      throw new SetupRefusal(403, 'registration_code_invalid', { attemptsRemaining: MAX_RECOVERY_ATTEMPTS - failed });
    }
    const secret = newSecret();
    this.db
      .prepare(
        `UPDATE setup_devices SET secret_hash = ?, revoked = 0, failed_attempts = 0, locked_until = NULL, profile = ?,
           platform = ? WHERE stable_device_id = ?`,
      )
      .run(hashSecret(secret), profile, platform, stableDeviceId);
    this.deviceSockets.get(stableDeviceId)?.close(4401, 'secret replaced');
    return answer({ device: { stableDeviceId, setupCode: this.liveSetupCode(known) }, deviceSecret: secret });
  }

  presence(request: IncomingMessage, body: Json): Answer {
    const device = this.authenticate(request);
    const state = text(body.state);
    if (!state) throw new SetupRefusal(400, 'invalid_request');
    this.db
      .prepare('UPDATE setup_devices SET state = ?, last_seen = ?, profile = ? WHERE stable_device_id = ?')
      .run(state.slice(0, 64), this.clock.now(), JSON.stringify(profileOf(body)), device.stable_device_id);
    // A device that is heard from keeps its code (one that already expired is replaced at its next enrolment).
    this.db
      .prepare(
        `UPDATE setup_devices SET code_expires_at = ? WHERE stable_device_id = ? AND setup_code NOT LIKE 'expired:%'
           AND code_expires_at > ?`,
      )
      .run(this.clock.now() + SETUP_CODE_LIFETIME_MS, device.stable_device_id, this.clock.now());
    return answer({});
  }

  teacherConfirmation(request: IncomingMessage): Answer {
    const device = this.authenticate(request);
    const issued = {
      deviceId: device.stable_device_id,
      code: newCode(6),
      expiresAt: new Date(this.clock.now() + CONFIRMATION_LIFETIME_MS).toISOString(),
    };
    const now = this.clock.now();
    const live = this.confirmations.filter((kept) => Date.parse(kept.expiresAt) > now);
    this.confirmations.splice(0, this.confirmations.length, ...live);
    pushNewest(this.confirmations, issued, MAX_CONFIRMATIONS);
    return answer({ code: issued.code, expiresAt: issued.expiresAt });
  }

  regenerateCode(request: IncomingMessage): Answer {
    const device = this.authenticate(request);
    const setupCode = this.freeSetupCode();
    this.db
      .prepare('UPDATE setup_devices SET setup_code = ?, code_expires_at = ? WHERE stable_device_id = ?')
      .run(setupCode, this.clock.now() + SETUP_CODE_LIFETIME_MS, device.stable_device_id);
    return answer({ setupCode });
  }

  pending(request: IncomingMessage): Answer {
    const device = this.authenticate(request);
    const rows = this.db
      .prepare(
        `SELECT * FROM setup_commands WHERE device_id = ? AND status = 'QUEUED' AND delivery = 'SERVER_FALLBACK'
           AND expires_at > ? ORDER BY created_at, rowid`,
      )
      .all(device.stable_device_id, this.clock.now()) as CommandRow[];
    return answer({
      commands: rows.map((row) => {
        const command = JSON.parse(row.command) as Json;
        return { commandId: row.command_id, commandType: command.commandType, expiresAt: command.expiresAt };
      }),
    });
  }

  private commandOf(request: IncomingMessage, commandId: string): { device: DeviceRow; row: CommandRow } {
    const device = this.authenticate(request);
    const row = this.db.prepare('SELECT * FROM setup_commands WHERE command_id = ?').get(commandId) as
      CommandRow | undefined;
    if (!row || row.device_id !== device.stable_device_id) throw new SetupRefusal(404, 'command_not_found');
    return { device, row };
  }

  claim(request: IncomingMessage, commandId: string, body: Json): Answer {
    const { row } = this.commandOf(request, commandId);
    if (row.status !== 'QUEUED') throw new SetupRefusal(409, 'command_already_claimed');
    const transport = text(body.transport);
    if (transport !== 'DATA_CHANNEL' && transport !== 'SERVER_FALLBACK') throw new SetupRefusal(400, 'invalid_request');
    const executionToken = randomBytes(24).toString('base64url');
    this.db
      .prepare(`UPDATE setup_commands SET status = 'CLAIMED', execution_token = ?, transport = ? WHERE command_id = ?`)
      .run(executionToken, transport, commandId);
    return answer({ command: JSON.parse(row.command) as Json, executionToken });
  }

  acknowledge(request: IncomingMessage, commandId: string, body: Json): Answer {
    const { row } = this.commandOf(request, commandId);
    const token = text(body.executionToken);
    if (!row.execution_token || token !== row.execution_token) throw new SetupRefusal(403, 'invalid_execution_token');
    const status = text(body.status);
    if (!status) throw new SetupRefusal(400, 'invalid_request');
    // A repeated acknowledgement (a retry whose first reply was lost) keeps the first result.
    if (row.status !== 'ACKNOWLEDGED') {
      const { executionToken: _token, ...result } = body;
      this.db
        .prepare(`UPDATE setup_commands SET status = 'ACKNOWLEDGED', result = ? WHERE command_id = ?`)
        .run(JSON.stringify(result), commandId);
    }
    return answer({});
  }

  // ---- what tests steer and read

  issuedConfirmations(): { deviceId: string; code: string; expiresAt: string }[] {
    return this.confirmations.map((issued) => ({ ...issued }));
  }

  devices(): SetupDeviceView[] {
    const rows = this.db.prepare('SELECT * FROM setup_devices ORDER BY created_at, rowid').all() as DeviceRow[];
    return rows.map((row) => ({
      stableDeviceId: row.stable_device_id,
      setupCode: row.setup_code,
      registrationCode: row.registration_code,
      platform: row.platform,
      profile: JSON.parse(row.profile) as Json,
      state: row.state,
      lastSeen: row.last_seen,
      revoked: row.revoked === 1,
      socketConnected: this.deviceSockets.has(row.stable_device_id),
    }));
  }

  // Queues a command for a device. A fallback command is listed to the device's polls and announced on its socket;
  // a data-channel command waits for the operator to send its id over the channel.
  queueCommand(
    deviceId: string,
    commandType: string,
    options: {
      delivery?: 'DATA_CHANNEL' | 'SERVER_FALLBACK';
      params?: Json;
      expiresInMs?: number;
      requiredState?: string;
    } = {},
  ): string {
    if (!COMMAND_TYPES.has(commandType)) throw new Error(`unknown command type ${commandType}`);
    if (!this.device(deviceId)) throw new Error('unknown device');
    const now = this.clock.now();
    const commandId = randomUUID();
    const expiresAt = now + (options.expiresInMs ?? COMMAND_LIFETIME_MS);
    const command: Json = {
      ...(options.params ?? {}),
      commandId,
      commandType,
      protocolVersion: 2,
      deviceId,
      expiresAt: new Date(expiresAt).toISOString(),
      ...(options.requiredState ? { requiredState: options.requiredState } : {}),
    };
    const delivery = options.delivery ?? 'SERVER_FALLBACK';
    this.db
      .prepare(
        `INSERT INTO setup_commands (command_id, device_id, command, delivery, status, created_at, expires_at)
           VALUES (?, ?, ?, ?, 'QUEUED', ?, ?)`,
      )
      .run(commandId, deviceId, JSON.stringify(command), delivery, now, expiresAt);
    if (delivery === 'SERVER_FALLBACK')
      this.sendTo(this.deviceSockets.get(deviceId), { type: 'fallback-command-available' });
    return commandId;
  }

  command(commandId: string): SetupCommandView | null {
    const row = this.db.prepare('SELECT * FROM setup_commands WHERE command_id = ?').get(commandId) as
      CommandRow | undefined;
    if (!row) return null;
    return {
      commandId: row.command_id,
      deviceId: row.device_id,
      commandType: String((JSON.parse(row.command) as Json).commandType),
      delivery: row.delivery,
      status: row.status,
      transport: row.transport,
      result: row.result ? (JSON.parse(row.result) as Json) : null,
    };
  }

  revoke(deviceId: string): boolean {
    const changed = this.db.prepare('UPDATE setup_devices SET revoked = 1 WHERE stable_device_id = ?').run(deviceId);
    this.deviceSockets.get(deviceId)?.close(4401, 'revoked');
    return changed.changes > 0;
  }

  operatorToken(): string {
    const token = randomBytes(24).toString('base64url');
    this.operatorTokens.add(token);
    return token;
  }

  // ---- sockets

  private sendTo(ws: WebSocket | undefined, message: Json): void {
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(message));
  }

  private static parse(data: unknown): Json | null {
    try {
      const value = JSON.parse(String(data)) as unknown;
      return isObject(value) ? value : null;
    } catch {
      return null;
    }
  }

  acceptDevice(ws: WebSocket): void {
    let deviceId: string | null = null;
    ws.on('message', (data) => {
      const message = DeviceSetup.parse(data);
      if (!message) return;
      if (deviceId === null) {
        if (message.type !== 'authenticate') return;
        const id = text(message.deviceId);
        const secret = text(message.secret);
        const device = id ? this.device(id) : undefined;
        if (!device || device.revoked || !secret || !sameHash(secret, device.secret_hash)) {
          ws.close(4401, 'invalid_device_auth');
          return;
        }
        deviceId = id;
        this.deviceSockets.get(id)?.close(4409, 'replaced');
        this.deviceSockets.set(id, ws);
        this.sendTo(ws, { type: 'ready' });
        return;
      }
      if (message.type !== 'signal' || !isObject(message.payload)) return;
      const operator = this.operators.get(text(message.operatorId));
      if (operator?.deviceId !== deviceId) return;
      this.sendTo(operator.ws, { type: 'signal', deviceId, payload: message.payload });
    });
    ws.on('close', () => {
      if (deviceId !== null && this.deviceSockets.get(deviceId) === ws) this.deviceSockets.delete(deviceId);
    });
    ws.on('error', () => ws.close());
  }

  // The operator names its token in the address's query; each signal names the device it is for.
  acceptOperator(ws: WebSocket, request: IncomingMessage): void {
    const token = new URL(request.url ?? '/', 'http://standin.invalid').searchParams.get('token') ?? '';
    if (!this.operatorTokens.has(token)) {
      ws.close(4401, 'operator token required');
      return;
    }
    const operatorId = randomUUID();
    const entry = { ws, deviceId: null as string | null };
    this.operators.set(operatorId, entry);
    this.sendTo(ws, { type: 'ready', operatorId });
    ws.on('message', (data) => {
      const message = DeviceSetup.parse(data);
      if (!message || message.type !== 'signal' || !isObject(message.payload)) return;
      const deviceId = text(message.deviceId);
      const device = this.deviceSockets.get(deviceId);
      if (!device) {
        this.sendTo(ws, { type: 'error', error: 'device_offline', deviceId });
        return;
      }
      entry.deviceId = deviceId;
      this.sendTo(device, { type: 'signal', operatorId, payload: message.payload });
    });
    ws.on('close', () => this.operators.delete(operatorId));
    ws.on('error', () => ws.close());
  }

  closeAll(): void {
    for (const ws of this.deviceSockets.values()) ws.terminate();
    for (const { ws } of this.operators.values()) ws.terminate();
    this.deviceSockets.clear();
    this.operators.clear();
  }
}
