// The stand-in's storage: one SQLite file (or memory) holding schools, accounts, token rotation, leases, student
// sessions, PINs, browser credentials and avatars. Rooms live in memory only, as the real service keeps them; their
// recovery tokens are kept here so that a restarted stand-in can give a teacher the same room code back, and so are
// the rooms' input locks and open file collections by room code, so that a restarted stand-in still holds them.
import { randomBytes, scrypt, scryptSync, timingSafeEqual } from 'node:crypto';
import { chmodSync, closeSync, existsSync, openSync } from 'node:fs';
import Database from 'better-sqlite3';

export type Db = Database.Database;

const SCHEMA = `
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS schools (
  id INTEGER PRIMARY KEY, name TEXT NOT NULL, neis_office_code TEXT NOT NULL, neis_school_code TEXT NOT NULL UNIQUE,
  is_test INTEGER NOT NULL DEFAULT 0, expires_at INTEGER);
CREATE TABLE IF NOT EXISTS classes (
  school_id INTEGER NOT NULL, grade TEXT NOT NULL, class_no TEXT NOT NULL, PRIMARY KEY (school_id, grade, class_no));
CREATE TABLE IF NOT EXISTS teachers (
  id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL, school_id INTEGER,
  user_name TEXT NOT NULL, teacher_subject TEXT NOT NULL DEFAULT '', teacher_intro TEXT NOT NULL DEFAULT '',
  avatar_source TEXT NOT NULL DEFAULT '', permissions TEXT NOT NULL DEFAULT '[]', otp_secret TEXT,
  otp_pending_secret TEXT, backup_codes TEXT NOT NULL DEFAULT '[]');
CREATE TABLE IF NOT EXISTS refresh_tokens (
  jti TEXT PRIMARY KEY, user_id INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS leases (
  account TEXT PRIMARY KEY, lease_id TEXT NOT NULL, device_id TEXT NOT NULL, active_login_id TEXT,
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS mfa_checks (
  user_id INTEGER NOT NULL, device_id TEXT NOT NULL, checked_at INTEGER NOT NULL, PRIMARY KEY (user_id, device_id));
CREATE TABLE IF NOT EXISTS student_sessions (
  session_key TEXT PRIMARY KEY, identity TEXT NOT NULL UNIQUE, profile TEXT NOT NULL, device_id TEXT,
  avatar_url TEXT, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS pins (account TEXT PRIMARY KEY, pin_hash TEXT NOT NULL, pin_salt TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS credentials (
  id INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT NOT NULL, domain TEXT NOT NULL, username TEXT NOT NULL,
  encrypted_password TEXT, login_type TEXT, encrypted_fields TEXT, shared_url_id TEXT, encrypted_session TEXT,
  created_at INTEGER NOT NULL, last_used_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS avatars (id TEXT PRIMARY KEY, mime TEXT NOT NULL, bytes BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS room_tokens (token TEXT PRIMARY KEY, room_code TEXT NOT NULL, host_account TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS touch_control_states (room_code TEXT PRIMARY KEY, state TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS file_collection_states (room_code TEXT PRIMARY KEY, state TEXT NOT NULL);
`;

export function hashPassword(password: string): string {
  const salt = randomBytes(16);
  return `scrypt:${salt.toString('base64')}:${scryptSync(password, salt, 32).toString('base64')}`;
}

export function checkPassword(password: string, stored: string): boolean {
  const [scheme, salt, hash] = stored.split(':');
  if (scheme !== 'scrypt' || !salt || !hash) return false;
  const expected = Buffer.from(hash, 'base64');
  const actual = scryptSync(password, Buffer.from(salt, 'base64'), expected.length);
  return timingSafeEqual(expected, actual);
}

// The same check on libuv's thread pool: a PIN may be checked against many hashes, which must not stall the
// service's only thread.
export async function checkPasswordOffThread(password: string, stored: string): Promise<boolean> {
  const [scheme, salt, hash] = stored.split(':');
  if (scheme !== 'scrypt' || !salt || !hash) return false;
  const expected = Buffer.from(hash, 'base64');
  const actual = await new Promise<Buffer>((resolve, reject) =>
    scrypt(password, Buffer.from(salt, 'base64'), expected.length, (error, key) =>
      error ? reject(error) : resolve(key),
    ),
  );
  return timingSafeEqual(expected, actual);
}

// The file holds password hashes, token secrets and students' stored material: only its owner may read it.
function ownerOnly(path: string): void {
  for (const file of [path, `${path}-wal`, `${path}-shm`]) if (existsSync(file)) chmodSync(file, 0o600);
}

export function openDb(path: string): Db {
  const onDisk = path !== ':memory:' && path !== '';
  if (onDisk) {
    closeSync(openSync(path, 'a', 0o600));
    ownerOnly(path);
  }
  const db = new Database(path);
  db.pragma('journal_mode = WAL');
  db.exec(SCHEMA);
  if (onDisk) ownerOnly(path);
  return db;
}

// The signing key of this database's tokens, made on first use so that tokens outlive a restart.
export function tokenSecret(db: Db): Buffer {
  const row = db.prepare('SELECT value FROM settings WHERE key = ?').get('token_secret') as
    { value: string } | undefined;
  if (row) return Buffer.from(row.value, 'base64');
  const secret = randomBytes(32);
  db.prepare('INSERT INTO settings (key, value) VALUES (?, ?)').run('token_secret', secret.toString('base64'));
  return secret;
}

// Every row of every table, by table name (blobs as Base64).
export function databaseRows(db: Db): Record<string, Record<string, unknown>[]> {
  const tables = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table'").all() as { name: string }[];
  const rows: Record<string, Record<string, unknown>[]> = {};
  for (const { name } of tables) {
    rows[name] = (db.prepare(`SELECT * FROM "${name.replace(/"/g, '""')}"`).all() as Record<string, unknown>[]).map(
      (row) =>
        Object.fromEntries(
          Object.entries(row).map(([key, value]) => [key, Buffer.isBuffer(value) ? value.toString('base64') : value]),
        ),
    );
  }
  return rows;
}

/** The rooms' input-lock records by room code. */
export function touchStatesIn(db: Db) {
  return roomStatesIn(db, 'touch_control_states');
}

/** The rooms' open file collections and their counts by room code. */
export function collectionStatesIn(db: Db) {
  return roomStatesIn(db, 'file_collection_states');
}

function roomStatesIn(db: Db, table: 'touch_control_states' | 'file_collection_states') {
  const read = db.prepare(`SELECT state FROM ${table} WHERE room_code = ?`);
  const write = db.prepare(
    `INSERT INTO ${table} (room_code, state) VALUES (?, ?) ON CONFLICT(room_code) DO UPDATE SET state = excluded.state`,
  );
  return {
    load(roomCode: string): Record<string, unknown> | null {
      const row = read.get(roomCode) as { state: string } | undefined;
      if (!row) return null;
      try {
        const value: unknown = JSON.parse(row.state);
        return typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : null;
      } catch {
        return null;
      }
    },
    save(roomCode: string, state: Record<string, unknown>): void {
      write.run(roomCode, JSON.stringify(state));
    },
  };
}
