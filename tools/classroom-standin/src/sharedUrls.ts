// The school's link catalogue (with categories and the sign-in settings of school sites), the links a teacher hides
// from it, and each teacher's favourite links in their order. Keys go out in snake case, as the service sends them.
import type { IncomingMessage } from 'node:http';
import type { Accounts } from './accounts.js';
import type { Clock } from './clock.js';
import type { Db } from './db.js';
import { HttpFailure, ok } from './httpUtil.js';
import { LINK_CATALOGUE_PERMISSION } from './seed.js';
import { isObject, text, type Json } from './values.js';

export const SHARED_URLS_SCHEMA = `
CREATE TABLE IF NOT EXISTS shared_url_categories (
  id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, sort_order INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS shared_urls (
  id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT NOT NULL, name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '',
  favicon_url TEXT, category_id INTEGER, type TEXT NOT NULL DEFAULT 'normal', is_active INTEGER NOT NULL DEFAULT 1,
  configs TEXT NOT NULL DEFAULT '{}', created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS hidden_shared_urls (
  teacher_id INTEGER NOT NULL, shared_url_id INTEGER NOT NULL, PRIMARY KEY (teacher_id, shared_url_id));
CREATE TABLE IF NOT EXISTS url_favorites (
  id INTEGER PRIMARY KEY AUTOINCREMENT, teacher_id INTEGER NOT NULL, shared_url_id INTEGER, url TEXT NOT NULL,
  name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '', favicon_url TEXT, sort_order INTEGER NOT NULL,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
`;

const TYPES = new Set(['normal', 'auto_login', 'smart_login', 'pin_room']);
const CONFIG_KEYS = ['auto_login_config', 'smart_login_config', 'pin_room_config'] as const;

// The demo catalogue: a plain link, a school site with stored sign-in settings, and a PIN room.
export const DEMO_CATEGORIES = [
  { id: 1, name: '학습', sortOrder: 1 },
  { id: 2, name: '학교', sortOrder: 2 },
];
export const DEMO_SHARED_URLS = [
  {
    id: 1,
    url: 'https://learn.demo.tovanta.example/',
    name: '학습 사이트',
    description: '수업 자료',
    categoryId: 1,
    type: 'normal',
    configs: {},
  },
  {
    id: 2,
    url: 'https://portal.demo.tovanta.example/',
    name: '학교 포털',
    description: '자동 로그인',
    categoryId: 2,
    type: 'auto_login',
    configs: {
      auto_login_config: {
        teacher_config: {
          enabled: true,
          login_page_url: 'https://portal.demo.tovanta.example/login',
          username: 'teacher-demo',
          password: 'portal-teacher-secret',
          home_page_url: 'https://portal.demo.tovanta.example/home',
          timing: { delay_ms: 500 },
          form_selectors: { username: '#id', password: '#pw', submit: '#login' },
        },
        student_config: {
          enabled: true,
          login_page_url: 'https://portal.demo.tovanta.example/login',
          username: 'student-demo',
          password: 'portal-student-secret',
          home_page_url: 'https://portal.demo.tovanta.example/home',
          timing: { delay_ms: 500 },
          form_selectors: { username: '#id', password: '#pw', submit: '#login' },
        },
      },
    },
  },
  {
    id: 3,
    url: 'https://pin.demo.tovanta.example/room',
    name: 'PIN 방',
    description: 'PIN으로 입장',
    categoryId: 1,
    type: 'pin_room',
    configs: { pin_room_config: { pin: '4821', room_name: '5-1' } },
  },
];

/** Two addresses are the same link when these forms are equal. */
export const normalizedUrl = (url: string) => url.trim().toLowerCase().replace(/\/$/, '');

interface UrlRow {
  id: number;
  url: string;
  name: string;
  description: string;
  favicon_url: string | null;
  category_id: number | null;
  type: string;
  is_active: number;
  configs: string;
  created_at: number;
  updated_at: number;
}

interface FavoriteRow {
  id: number;
  teacher_id: number;
  shared_url_id: number | null;
  url: string;
  name: string;
  description: string;
  favicon_url: string | null;
  sort_order: number;
  created_at: number;
  updated_at: number;
}

const iso = (ms: number) => new Date(ms).toISOString();

const parsedConfigs = (json: string): Json => {
  try {
    const value = JSON.parse(json) as unknown;
    return isObject(value) ? value : {};
  } catch {
    return {};
  }
};

function idOf(value: string): number {
  const id = Number(value);
  if (!Number.isInteger(id) || id <= 0) throw new HttpFailure(404, 'NOT_FOUND', 'No such link');
  return id;
}

export class SharedUrls {
  constructor(
    private readonly db: Db,
    private readonly clock: Clock,
    private readonly accounts: Accounts,
    seed = true,
  ) {
    db.exec(SHARED_URLS_SCHEMA);
    if (seed) this.seed();
  }

  private seed(): void {
    const now = this.clock.now();
    const category = this.db.prepare(
      'INSERT OR IGNORE INTO shared_url_categories (id, name, sort_order) VALUES (?, ?, ?)',
    );
    for (const c of DEMO_CATEGORIES) category.run(c.id, c.name, c.sortOrder);
    const link = this.db.prepare(
      `INSERT OR IGNORE INTO shared_urls (id, url, name, description, favicon_url, category_id, type, is_active, configs,
         created_at, updated_at) VALUES (?, ?, ?, ?, NULL, ?, ?, 1, ?, ?, ?)`,
    );
    for (const u of DEMO_SHARED_URLS) {
      link.run(u.id, u.url, u.name, u.description, u.categoryId, u.type, JSON.stringify(u.configs), now, now);
    }
  }

  private teacherId(request: IncomingMessage): number {
    return this.accounts.requireTeacher(request).id;
  }

  // The catalogue is the whole school's: only its administrator changes it, any teacher reads it.
  private administratorId(request: IncomingMessage): number {
    const teacher = this.accounts.requireTeacher(request);
    if (!(JSON.parse(teacher.permissions) as string[]).includes(LINK_CATALOGUE_PERMISSION))
      throw new HttpFailure(403, 'PERMISSION_DENIED', `Permission denied: ${LINK_CATALOGUE_PERMISSION}`);
    return teacher.id;
  }

  private link(row: UrlRow): Json {
    return {
      id: row.id,
      url: row.url,
      name: row.name,
      description: row.description,
      favicon_url: row.favicon_url,
      category_id: row.category_id,
      type: row.type,
      is_active: row.is_active === 1,
      created_at: iso(row.created_at),
      updated_at: iso(row.updated_at),
      ...parsedConfigs(row.configs),
    };
  }

  private favorite(row: FavoriteRow): Json {
    return {
      id: row.id,
      shared_url_id: row.shared_url_id,
      url: row.url,
      name: row.name,
      description: row.description,
      favicon_url: row.favicon_url,
      sort_order: row.sort_order,
      created_at: iso(row.created_at),
      updated_at: iso(row.updated_at),
    };
  }

  private activeRows(where = '', ...args: unknown[]): UrlRow[] {
    return this.db
      .prepare(`SELECT * FROM shared_urls WHERE is_active = 1 ${where} ORDER BY category_id, id`)
      .all(...args) as UrlRow[];
  }

  // ---- the catalogue (signed-in teachers)

  list(request: IncomingMessage): Json {
    this.teacherId(request);
    return ok(this.activeRows().map((row) => this.link(row)));
  }

  byCategory(request: IncomingMessage, category: string): Json {
    this.teacherId(request);
    return ok(this.activeRows('AND category_id = ?', idOf(category)).map((row) => this.link(row)));
  }

  one(request: IncomingMessage, id: string): Json {
    this.teacherId(request);
    const row = this.db.prepare('SELECT * FROM shared_urls WHERE id = ?').get(idOf(id)) as UrlRow | undefined;
    if (!row) throw new HttpFailure(404, 'NOT_FOUND', 'No such link');
    return ok(this.link(row));
  }

  search(request: IncomingMessage, query: string): Json {
    this.teacherId(request);
    const needle = query.trim().toLowerCase();
    const rows = this.activeRows().filter(
      (row) => !needle || `${row.name}\n${row.url}\n${row.description}`.toLowerCase().includes(needle),
    );
    return ok(rows.map((row) => this.link(row)));
  }

  categories(request: IncomingMessage): Json {
    this.teacherId(request);
    const rows = this.db.prepare('SELECT * FROM shared_url_categories ORDER BY sort_order, id').all() as Json[];
    return ok(rows);
  }

  hide(request: IncomingMessage, id: string, hidden: boolean): Json {
    const teacher = this.teacherId(request);
    const linkId = idOf(id);
    if (hidden) {
      this.db
        .prepare('INSERT OR IGNORE INTO hidden_shared_urls (teacher_id, shared_url_id) VALUES (?, ?)')
        .run(teacher, linkId);
    } else {
      this.db.prepare('DELETE FROM hidden_shared_urls WHERE teacher_id = ? AND shared_url_id = ?').run(teacher, linkId);
    }
    return ok({ id: linkId, hidden });
  }

  hiddenIds(request: IncomingMessage): Json {
    const rows = this.db
      .prepare('SELECT shared_url_id FROM hidden_shared_urls WHERE teacher_id = ? ORDER BY shared_url_id')
      .all(this.teacherId(request)) as { shared_url_id: number }[];
    return ok(rows.map((row) => row.shared_url_id));
  }

  // ---- favourites (each teacher's own)

  private favoriteRows(teacher: number): FavoriteRow[] {
    return this.db
      .prepare('SELECT * FROM url_favorites WHERE teacher_id = ? ORDER BY sort_order, id')
      .all(teacher) as FavoriteRow[];
  }

  private ownFavorite(teacher: number, id: string): FavoriteRow {
    const row = this.db
      .prepare('SELECT * FROM url_favorites WHERE id = ? AND teacher_id = ?')
      .get(idOf(id), teacher) as FavoriteRow | undefined;
    if (!row) throw new HttpFailure(404, 'NOT_FOUND', 'No such favorite');
    return row;
  }

  favorites(request: IncomingMessage): Json {
    return ok({ favorites: this.favoriteRows(this.teacherId(request)).map((row) => this.favorite(row)) });
  }

  getFavorite(request: IncomingMessage, id: string): Json {
    return ok(this.favorite(this.ownFavorite(this.teacherId(request), id)));
  }

  private fields(body: Json): { url: string; name: string; description: string; faviconUrl: string | null } {
    const url = text(body.url);
    if (!/^https?:\/\/\S+$/i.test(url)) throw new HttpFailure(400, 'INVALID_REQUEST', 'url must be an http(s) address');
    const name = text(body.name) || url;
    return { url, name, description: text(body.description), faviconUrl: text(body.favicon_url) || null };
  }

  // The catalogue entry this address is, when it is one.
  private catalogueIdOf(url: string): number | null {
    const wanted = normalizedUrl(url);
    return this.activeRows().find((row) => normalizedUrl(row.url) === wanted)?.id ?? null;
  }

  private duplicate(teacher: number, url: string, except: number | null): boolean {
    const wanted = normalizedUrl(url);
    return this.favoriteRows(teacher).some((row) => row.id !== except && normalizedUrl(row.url) === wanted);
  }

  addFavorite(request: IncomingMessage, body: Json): { status: number; body: Json } {
    const teacher = this.teacherId(request);
    const given = this.fields(body);
    if (this.duplicate(teacher, given.url, null)) {
      throw new HttpFailure(409, 'FAVORITE_URL_ALREADY_EXISTS', 'This URL is already a favorite');
    }
    const now = this.clock.now();
    const { n } = this.db
      .prepare('SELECT COALESCE(MAX(sort_order), -1) + 1 AS n FROM url_favorites WHERE teacher_id = ?')
      .get(teacher) as { n: number };
    const result = this.db
      .prepare(
        `INSERT INTO url_favorites (teacher_id, shared_url_id, url, name, description, favicon_url, sort_order,
           created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      )
      .run(
        teacher,
        this.catalogueIdOf(given.url),
        given.url,
        given.name,
        given.description,
        given.faviconUrl,
        n,
        now,
        now,
      );
    return { status: 201, body: ok(this.favorite(this.ownFavorite(teacher, String(result.lastInsertRowid)))) };
  }

  updateFavorite(request: IncomingMessage, id: string, body: Json): Json {
    const teacher = this.teacherId(request);
    const row = this.ownFavorite(teacher, id);
    const given = this.fields({ url: row.url, name: row.name, description: row.description, ...body });
    if (this.duplicate(teacher, given.url, row.id)) {
      throw new HttpFailure(409, 'FAVORITE_URL_ALREADY_EXISTS', 'This URL is already a favorite');
    }
    this.db
      .prepare(
        `UPDATE url_favorites SET url = ?, name = ?, description = ?, favicon_url = ?, shared_url_id = ?, updated_at = ?
         WHERE id = ?`,
      )
      .run(
        given.url,
        given.name,
        given.description,
        given.faviconUrl,
        this.catalogueIdOf(given.url),
        this.clock.now(),
        row.id,
      );
    return ok(this.favorite(this.ownFavorite(teacher, id)));
  }

  deleteFavorite(request: IncomingMessage, id: string): Json {
    const teacher = this.teacherId(request);
    const row = this.ownFavorite(teacher, id);
    this.db.prepare('DELETE FROM url_favorites WHERE id = ?').run(row.id);
    return { success: true, message: 'Favorite removed' };
  }

  reorder(request: IncomingMessage, body: Json): Json {
    const teacher = this.teacherId(request);
    const items = Array.isArray(body.items) ? body.items.filter(isObject) : [];
    const set = this.db.prepare(
      'UPDATE url_favorites SET sort_order = ?, updated_at = ? WHERE id = ? AND teacher_id = ?',
    );
    const now = this.clock.now();
    for (const item of items) {
      if (typeof item.sort_order === 'number' && Number.isInteger(item.sort_order)) {
        set.run(item.sort_order, now, Number(item.id), teacher);
      }
    }
    return ok({ favorites: this.favoriteRows(teacher).map((row) => this.favorite(row)) });
  }

  // ---- the catalogue's upkeep (by the school's administrator)

  private linkFields(body: Json, base: Partial<UrlRow> = {}) {
    const url = text(body.url) || base.url || '';
    if (!/^https?:\/\/\S+$/i.test(url)) throw new HttpFailure(400, 'INVALID_REQUEST', 'url must be an http(s) address');
    const type = text(body.type) || base.type || 'normal';
    if (!TYPES.has(type)) throw new HttpFailure(400, 'INVALID_REQUEST', 'unknown link type');
    const configs = parsedConfigs(base.configs ?? '{}');
    for (const key of CONFIG_KEYS) if (isObject(body[key])) configs[key] = body[key];
    return {
      url,
      name: text(body.name) || base.name || url,
      description: typeof body.description === 'string' ? body.description : (base.description ?? ''),
      favicon: text(body.favicon_url) || base.favicon_url || null,
      category: typeof body.category_id === 'number' ? body.category_id : (base.category_id ?? null),
      type,
      active: body.is_active === false ? 0 : body.is_active === true ? 1 : (base.is_active ?? 1),
      configs: JSON.stringify(configs),
    };
  }

  adminList(request: IncomingMessage): Json {
    this.teacherId(request);
    const rows = this.db.prepare('SELECT * FROM shared_urls ORDER BY id').all() as UrlRow[];
    return ok(rows.map((row) => this.link(row)));
  }

  adminCreate(request: IncomingMessage, body: Json): { status: number; body: Json } {
    this.administratorId(request);
    const f = this.linkFields(body);
    const now = this.clock.now();
    const result = this.db
      .prepare(
        `INSERT INTO shared_urls (url, name, description, favicon_url, category_id, type, is_active, configs,
           created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      )
      .run(f.url, f.name, f.description, f.favicon, f.category, f.type, f.active, f.configs, now, now);
    const row = this.db.prepare('SELECT * FROM shared_urls WHERE id = ?').get(result.lastInsertRowid) as UrlRow;
    return { status: 201, body: ok(this.link(row)) };
  }

  adminUpdate(request: IncomingMessage, id: string, body: Json): Json {
    this.administratorId(request);
    const row = this.db.prepare('SELECT * FROM shared_urls WHERE id = ?').get(idOf(id)) as UrlRow | undefined;
    if (!row) throw new HttpFailure(404, 'NOT_FOUND', 'No such link');
    const f = this.linkFields(body, row);
    this.db
      .prepare(
        `UPDATE shared_urls SET url = ?, name = ?, description = ?, favicon_url = ?, category_id = ?, type = ?,
           is_active = ?, configs = ?, updated_at = ? WHERE id = ?`,
      )
      .run(f.url, f.name, f.description, f.favicon, f.category, f.type, f.active, f.configs, this.clock.now(), row.id);
    return ok(this.link(this.db.prepare('SELECT * FROM shared_urls WHERE id = ?').get(row.id) as UrlRow));
  }

  adminDelete(request: IncomingMessage, id: string): Json {
    this.administratorId(request);
    const linkId = idOf(id);
    if (this.db.prepare('DELETE FROM shared_urls WHERE id = ?').run(linkId).changes === 0) {
      throw new HttpFailure(404, 'NOT_FOUND', 'No such link');
    }
    this.db.prepare('UPDATE url_favorites SET shared_url_id = NULL WHERE shared_url_id = ?').run(linkId);
    return { success: true, message: 'Link removed' };
  }

  adminCategory(request: IncomingMessage, id: string | null, body: Json | null): Json {
    this.administratorId(request);
    if (id === null) {
      const name = text(body?.name);
      if (!name) throw new HttpFailure(400, 'INVALID_REQUEST', 'name is required');
      const order = typeof body?.sort_order === 'number' ? body.sort_order : 0;
      const result = this.db
        .prepare('INSERT INTO shared_url_categories (name, sort_order) VALUES (?, ?)')
        .run(name, order);
      return ok({ id: Number(result.lastInsertRowid), name, sort_order: order });
    }
    const categoryId = idOf(id);
    if (body === null) {
      this.db.prepare('DELETE FROM shared_url_categories WHERE id = ?').run(categoryId);
      this.db.prepare('UPDATE shared_urls SET category_id = NULL WHERE category_id = ?').run(categoryId);
      return { success: true, message: 'Category removed' };
    }
    const row = this.db.prepare('SELECT * FROM shared_url_categories WHERE id = ?').get(categoryId) as Json | undefined;
    if (!row) throw new HttpFailure(404, 'NOT_FOUND', 'No such category');
    const name = text(body.name) || String(row.name);
    const order = typeof body.sort_order === 'number' ? body.sort_order : Number(row.sort_order);
    this.db
      .prepare('UPDATE shared_url_categories SET name = ?, sort_order = ? WHERE id = ?')
      .run(name, order, categoryId);
    return ok({ id: categoryId, name, sort_order: order });
  }
}
