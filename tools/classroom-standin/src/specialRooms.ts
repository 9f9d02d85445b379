// Special-room accounts: a teacher of a school creates one and is shown its PIN once; the room's machines sign in
// with the PIN and a display name as students of that room, and sign out only after the PIN is checked again. PINs
// are kept only as salted hashes, like passwords; a PIN is found by checking it against each active account, on the
// thread pool and within an attempt budget per address (and per room for the sign-out check).
import { randomBytes, randomInt } from 'node:crypto';
import type { IncomingMessage } from 'node:http';
import type { Accounts } from './accounts.js';
import type { Clock } from './clock.js';
import { AttemptBudget, type BudgetScope } from './attemptBudget.js';
import { checkPasswordOffThread, hashPassword, type Db } from './db.js';
import { HttpFailure } from './httpUtil.js';
import type { Students } from './students.js';
import { text, type Json } from './values.js';

export const DEMO_ACCESS_PIN_VARIABLE = 'TOVANTA_STANDIN_DEMO_ACCESS_PIN';
export const DEFAULT_DEMO_ACCESS_PIN = 'DEMOACCESS';
export const PIN_LENGTH = 10;
export const PIN_WINDOW_MS = 60_000;
export const PIN_FAILURES_PER_ADDRESS = 10;
export const PIN_FAILURES_PER_ROOM = 30;
export const DISPLAY_NAME_MAX = 100;
const PIN_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789';
const PIN_FORM = /^[A-Z0-9]{8,12}$/;

export const SPECIAL_ROOM_SCHEMA = `
CREATE TABLE IF NOT EXISTS special_rooms (
  id INTEGER PRIMARY KEY AUTOINCREMENT, school_id INTEGER NOT NULL, display_name TEXT NOT NULL,
  pin_hash TEXT NOT NULL, active INTEGER NOT NULL DEFAULT 1, created_by INTEGER NOT NULL, created_at INTEGER NOT NULL,
  UNIQUE (school_id, display_name));
CREATE TABLE IF NOT EXISTS special_room_sessions (
  session_key TEXT PRIMARY KEY, room_id INTEGER NOT NULL, user_name TEXT NOT NULL, device_id TEXT NOT NULL,
  created_at INTEGER NOT NULL);
`;

interface RoomRow {
  id: number;
  school_id: number;
  display_name: string;
  pin_hash: string;
  active: number;
  school_name: string;
  neis_office_code: string;
  neis_school_code: string;
}

interface SessionRow {
  session_key: string;
  room_id: number;
  user_name: string;
  device_id: string;
}

// The special-room calls answer failures as {success: false, error: code}.
export class SpecialRoomFailure extends HttpFailure {
  constructor(status: number, code: string, headers: Record<string, string> = {}) {
    super(status, code, code, headers);
  }
}

export const specialRoomFailureBody = (failure: SpecialRoomFailure) => ({
  success: false,
  error: failure.code,
  message: failure.message,
});

export function demoAccessPinSetting(env: NodeJS.ProcessEnv = process.env): string {
  return (env[DEMO_ACCESS_PIN_VARIABLE] || DEFAULT_DEMO_ACCESS_PIN).trim().toUpperCase();
}

export function newPin(): string {
  let pin = '';
  for (let i = 0; i < PIN_LENGTH; i++) pin += PIN_ALPHABET[randomInt(PIN_ALPHABET.length)];
  return pin;
}

const pinOf = (body: Json): string => text(body.pin).toUpperCase();

export class SpecialRooms {
  constructor(
    private readonly db: Db,
    private readonly clock: Clock,
    private readonly accounts: Accounts,
    private readonly students: Students,
    private readonly demoAccessPin: string,
  ) {
    db.exec(SPECIAL_ROOM_SCHEMA);
  }

  private readonly wrongPins = new AttemptBudget(() => this.clock.now(), PIN_WINDOW_MS, {
    address: PIN_FAILURES_PER_ADDRESS,
    room: PIN_FAILURES_PER_ROOM,
  });

  private withinBudget(scopes: BudgetScope[]): void {
    const waitMs = this.wrongPins.waitFor(scopes);
    if (waitMs > 0) {
      throw new SpecialRoomFailure(429, 'too_many_attempts', { 'Retry-After': String(Math.ceil(waitMs / 1000)) });
    }
  }

  private rooms(where = '1 = 1', ...args: unknown[]): RoomRow[] {
    return this.db
      .prepare(
        `SELECT r.*, s.name AS school_name, s.neis_office_code, s.neis_school_code
         FROM special_rooms r JOIN schools s ON s.id = r.school_id WHERE ${where} ORDER BY r.id`,
      )
      .all(...args) as RoomRow[];
  }

  // The account whose PIN this is, active or not; an inactive one is refused by the caller.
  private async roomOfPin(pin: string): Promise<RoomRow | null> {
    if (!PIN_FORM.test(pin)) return null;
    for (const room of this.rooms()) if (await checkPasswordOffThread(pin, room.pin_hash)) return room;
    return null;
  }

  private async activeRoomOfPin(pin: string, wrong: string, address: string): Promise<RoomRow> {
    if (!PIN_FORM.test(pin)) throw new SpecialRoomFailure(400, 'invalid_pin_format');
    const scopes = [{ kind: 'address', key: address }];
    this.withinBudget(scopes);
    const room = await this.roomOfPin(pin);
    if (!room) {
      this.wrongPins.failed(scopes);
      throw new SpecialRoomFailure(401, wrong);
    }
    if (!room.active) throw new SpecialRoomFailure(403, 'inactive_special_room');
    return room;
  }

  private roomFacts(room: RoomRow): Json {
    return {
      specialRoomAccountId: String(room.id),
      schoolName: room.school_name,
      roomName: room.display_name,
      schoolCode: room.neis_school_code,
      neisOfficeCode: room.neis_office_code,
    };
  }

  private target(room: RoomRow): Json {
    return {
      id: String(room.id),
      displayName: room.display_name,
      schoolCode: room.neis_school_code,
      status: room.active ? 'active' : 'inactive',
    };
  }

  async resolve(body: Json, address = ''): Promise<Json> {
    const pin = pinOf(body);
    if (!PIN_FORM.test(pin)) throw new SpecialRoomFailure(400, 'invalid_pin_format');
    if (pin === this.demoAccessPin) return { success: true, type: 'demo_access', data: { type: 'demo_access' } };
    const room = await this.activeRoomOfPin(pin, 'invalid_pin', address);
    return { success: true, type: 'special_room', data: { type: 'special_room', ...this.roomFacts(room) } };
  }

  async login(body: Json, address = ''): Promise<Json> {
    const pin = pinOf(body);
    if (!PIN_FORM.test(pin)) throw new SpecialRoomFailure(400, 'invalid_pin_format');
    const deviceId = text(body.deviceId);
    if (!deviceId) throw new SpecialRoomFailure(400, 'device_id_required');
    const userName = text(body.userName);
    if (!userName) throw new SpecialRoomFailure(400, 'name_required');
    const room = await this.activeRoomOfPin(pin, 'invalid_pin', address);
    // One machine per name in a room while its session lives; the same machine signing in again replaces its own.
    const sameName = this.db
      .prepare('SELECT * FROM special_room_sessions WHERE room_id = ? AND user_name = ?')
      .all(room.id, userName) as SessionRow[];
    if (sameName.some((session) => session.device_id !== deviceId)) {
      throw new SpecialRoomFailure(409, 'name_already_in_use');
    }
    for (const session of sameName) this.end(session.session_key);
    const sessionKey = `sr_${randomBytes(12).toString('hex')}`;
    const profile = {
      schoolName: room.school_name,
      userName,
      accountKind: 'special_room',
      specialRoomAccountId: String(room.id),
      roomName: room.display_name,
      schoolId: room.school_id,
      neisOfficeCode: room.neis_office_code,
      neisSchoolCode: room.neis_school_code,
    };
    this.students.insertSession(sessionKey, `special_room:${room.id}:${userName}`, profile, deviceId);
    this.db
      .prepare(
        'INSERT INTO special_room_sessions (session_key, room_id, user_name, device_id, created_at) VALUES (?, ?, ?, ?, ?)',
      )
      .run(sessionKey, room.id, userName, deviceId, this.clock.now());
    return {
      success: true,
      data: {
        userName,
        schoolName: room.school_name,
        accountId: String(room.id),
        specialRoomAccountId: String(room.id),
        roomName: room.display_name,
        schoolCode: room.neis_school_code,
        sessionKey,
        deviceId,
      },
    };
  }

  // The PIN checked for the session's own room; a right one ends the session, a wrong one leaves it signed in.
  async verifyLogoutPin(body: Json, address = ''): Promise<Json> {
    const sessionKey = text(body.sessionKey);
    const deviceId = text(body.deviceId);
    const session = this.db.prepare('SELECT * FROM special_room_sessions WHERE session_key = ?').get(sessionKey) as
      SessionRow | undefined;
    if (!session || session.device_id !== deviceId) throw new SpecialRoomFailure(401, 'invalid_session');
    const pin = pinOf(body);
    const room = this.rooms('r.id = ?', session.room_id)[0];
    const scopes = [
      { kind: 'address', key: address },
      { kind: 'room', key: session.room_id },
    ];
    this.withinBudget(scopes);
    if (!room || !PIN_FORM.test(pin) || !(await checkPasswordOffThread(pin, room.pin_hash))) {
      this.wrongPins.failed(scopes);
      throw new SpecialRoomFailure(401, 'invalid_logout_pin');
    }
    this.end(sessionKey);
    return { success: true, data: { verified: true } };
  }

  private end(sessionKey: string): void {
    this.db.prepare('DELETE FROM special_room_sessions WHERE session_key = ?').run(sessionKey);
    this.students.removeSession(sessionKey);
  }

  // ---- the teacher's side

  private teacherSchool(request: IncomingMessage): { teacherId: number; schoolId: number } {
    const teacher = this.accounts.teacherOf(request);
    if (!teacher) {
      if (this.students.studentKeyOf(request)) throw new SpecialRoomFailure(403, 'forbidden');
      throw new SpecialRoomFailure(401, 'unauthorized');
    }
    if (!teacher.school_id) throw new SpecialRoomFailure(400, 'no_school_assigned');
    if (!this.db.prepare('SELECT 1 FROM schools WHERE id = ?').get(teacher.school_id)) {
      throw new SpecialRoomFailure(404, 'school_not_found');
    }
    return { teacherId: teacher.id, schoolId: teacher.school_id };
  }

  targets(request: IncomingMessage, query: URLSearchParams): Json {
    const { schoolId } = this.teacherSchool(request);
    const office = query.get('neisOfficeCode')?.trim() ?? '';
    const code = query.get('neisSchoolCode')?.trim() ?? '';
    const rooms = this.rooms('r.school_id = ? AND r.active = 1', schoolId).filter(
      (room) => !(office && code) || (room.neis_office_code === office && room.neis_school_code === code),
    );
    return { success: true, data: { targets: rooms.map((room) => this.target(room)) } };
  }

  create(request: IncomingMessage, body: Json): { status: number; body: Json } {
    const { teacherId, schoolId } = this.teacherSchool(request);
    const displayName = text(body.displayName);
    if (!displayName) throw new SpecialRoomFailure(400, 'display_name_required');
    if ([...displayName].length > DISPLAY_NAME_MAX) throw new SpecialRoomFailure(400, 'display_name_too_long');
    if (
      this.db.prepare('SELECT 1 FROM special_rooms WHERE school_id = ? AND display_name = ?').get(schoolId, displayName)
    ) {
      throw new SpecialRoomFailure(409, 'display_name_conflict');
    }
    let pin = newPin();
    while (pin === this.demoAccessPin) pin = newPin();
    const id = Number(
      this.db
        .prepare(
          'INSERT INTO special_rooms (school_id, display_name, pin_hash, created_by, created_at) VALUES (?, ?, ?, ?, ?)',
        )
        .run(schoolId, displayName, hashPassword(pin), teacherId, this.clock.now()).lastInsertRowid,
    );
    const room = this.rooms('r.id = ?', id)[0];
    return { status: 201, body: { success: true, data: { pin, target: this.target(room) } } };
  }

  // Tests' control: an account stops accepting its PIN (by id or name); true when one was found.
  deactivate(idOrName: string | number): boolean {
    return (
      this.db
        .prepare('UPDATE special_rooms SET active = 0 WHERE id = ? OR display_name = ?')
        .run(Number(idOrName) || -1, String(idOrName)).changes > 0
    );
  }
}
