// The school's application catalogue and each teacher's ordered favourite applications. The catalogue is seeded
// (apps that open on Windows, Linux and Android, one with no launch method at all, and their categories); the
// favourites live in the database so that they outlive a restart. Answers are {status: "success", data}.
import type { IncomingMessage } from 'node:http';
import type { Accounts } from './accounts.js';
import type { Clock } from './clock.js';
import type { Db } from './db.js';
import { HttpFailure } from './httpUtil.js';
import { text, type Json } from './values.js';

export const FAVORITE_APPS_SCHEMA = `
CREATE TABLE IF NOT EXISTS app_catalog (
  app_id TEXT PRIMARY KEY, name TEXT NOT NULL, name_i18n TEXT NOT NULL, icon_url TEXT NOT NULL, icon TEXT NOT NULL,
  category TEXT NOT NULL, android_config TEXT, ios_config TEXT, windows_config TEXT, macos_config TEXT,
  linux_config TEXT, sort_order INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS app_categories (
  category_id TEXT PRIMARY KEY, name_i18n TEXT NOT NULL, icon TEXT NOT NULL, sort_order INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS teacher_favorite_apps (
  id INTEGER PRIMARY KEY AUTOINCREMENT, teacher_id INTEGER NOT NULL, app_id TEXT NOT NULL, custom_name TEXT,
  position INTEGER NOT NULL, created_at INTEGER NOT NULL, UNIQUE (teacher_id, app_id));
`;

const PLATFORMS = ['android', 'ios', 'windows', 'macos', 'linux'] as const;

const methods = (...list: [string, string][]) =>
  JSON.stringify({ methods: list.map(([type, value], index) => ({ type, value, priority: index + 1 })) });

interface SeedApp {
  app_id: string;
  name: string;
  ko: string;
  en: string;
  category: string;
  icon_url: string;
  configs: Partial<Record<(typeof PLATFORMS)[number], string>>;
}

const SEED_CATEGORIES: [string, string, string, string][] = [
  ['education', '교육', 'Education', '📘'],
  ['tools', '도구', 'Tools', '🛠'],
];

const SEED_APPS: SeedApp[] = [
  {
    app_id: 'demo-calculator',
    name: 'Calculator',
    ko: '계산기',
    en: 'Calculator',
    category: 'tools',
    icon_url: '/icons/calculator.svg?v=2',
    configs: {
      windows: methods(['uri', 'calculator:'], ['exe', 'calc.exe']),
      linux: methods(['exe', 'gnome-calculator']),
      android: methods(['package', 'com.android.calculator2']),
    },
  },
  {
    app_id: 'demo-notes',
    name: 'Notes',
    ko: '메모장',
    en: 'Notes',
    category: 'tools',
    icon_url: '/icons/notes.png',
    configs: {
      windows: methods(['exe', 'notepad.exe']),
      linux: methods(['exe', 'gedit']),
      android: methods(['package', 'com.example.notes']),
    },
  },
  {
    app_id: 'demo-atlas',
    name: 'World Atlas',
    ko: '세계 지도',
    en: 'World Atlas',
    category: 'education',
    icon_url: '/icons/atlas.png',
    configs: {
      windows: methods(['url', 'https://atlas.example/']),
      linux: methods(['url', 'https://atlas.example/']),
      android: methods(['package', 'com.example.atlas']),
    },
  },
  {
    app_id: 'demo-unconfigured',
    name: 'Reading Room',
    ko: '독서실',
    en: 'Reading Room',
    category: 'education',
    icon_url: '',
    configs: {},
  },
];

interface CatalogRow {
  app_id: string;
  name: string;
  name_i18n: string;
  icon_url: string;
  icon: string;
  category: string;
  android_config: string | null;
  ios_config: string | null;
  windows_config: string | null;
  macos_config: string | null;
  linux_config: string | null;
}

interface FavoriteRow {
  id: number;
  app_id: string;
  custom_name: string | null;
}

const success = (data: Json | null) => ({ status: 'success', ...(data === null ? {} : { data }) });

const appOf = (row: CatalogRow): Json => ({
  app_id: row.app_id,
  name: row.name,
  name_i18n: row.name_i18n,
  icon_url: row.icon_url,
  icon: row.icon,
  category: row.category,
  android_config: row.android_config,
  ios_config: row.ios_config,
  windows_config: row.windows_config,
  macos_config: row.macos_config,
  linux_config: row.linux_config,
});

export class FavoriteApps {
  constructor(
    private readonly db: Db,
    private readonly clock: Clock,
    private readonly accounts: Accounts,
  ) {
    db.exec(FAVORITE_APPS_SCHEMA);
    this.seed();
  }

  private seed(): void {
    const category = this.db.prepare(
      'INSERT OR IGNORE INTO app_categories (category_id, name_i18n, icon, sort_order) VALUES (?, ?, ?, ?)',
    );
    SEED_CATEGORIES.forEach(([id, ko, en, icon], index) => category.run(id, JSON.stringify({ ko, en }), icon, index));
    const app = this.db.prepare(
      `INSERT OR IGNORE INTO app_catalog (app_id, name, name_i18n, icon_url, icon, category, android_config,
         ios_config, windows_config, macos_config, linux_config, sort_order)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    );
    SEED_APPS.forEach((seed, index) =>
      app.run(
        seed.app_id,
        seed.name,
        JSON.stringify({ ko: seed.ko, en: seed.en }),
        seed.icon_url,
        '',
        seed.category,
        ...PLATFORMS.map((platform) => seed.configs[platform] ?? null),
        index,
      ),
    );
  }

  private teacher(request: IncomingMessage) {
    const teacher = this.accounts.teacherOf(request);
    if (!teacher) throw new HttpFailure(401, 'AUTH_REQUIRED', 'Authentication required');
    return teacher;
  }

  private catalogRow(appId: string): CatalogRow | undefined {
    return this.db.prepare('SELECT * FROM app_catalog WHERE app_id = ?').get(appId) as CatalogRow | undefined;
  }

  // The catalogue and its categories are public: the application asks for them without a bearer.
  catalog(category: string | null): Json {
    const rows = (
      category
        ? this.db.prepare('SELECT * FROM app_catalog WHERE category = ? ORDER BY sort_order').all(category)
        : this.db.prepare('SELECT * FROM app_catalog ORDER BY sort_order').all()
    ) as CatalogRow[];
    return success({ apps: rows.map(appOf) });
  }

  categories(): Json {
    const rows = this.db
      .prepare(
        `SELECT c.category_id, c.name_i18n, c.icon,
           (SELECT COUNT(*) FROM app_catalog a WHERE a.category = c.category_id) AS app_count
         FROM app_categories c ORDER BY c.sort_order`,
      )
      .all() as { category_id: string; name_i18n: string; icon: string; app_count: number }[];
    // The service reports counts as text.
    return success({ categories: rows.map((row) => ({ ...row, app_count: String(row.app_count) })) });
  }

  private favoriteOf(row: FavoriteRow): Json {
    const app = this.catalogRow(row.app_id);
    return {
      id: String(row.id),
      app_id: row.app_id,
      custom_name: row.custom_name,
      app_catalog: app ? appOf(app) : null,
    };
  }

  favorites(request: IncomingMessage): Json {
    const teacher = this.teacher(request);
    const rows = this.db
      .prepare('SELECT id, app_id, custom_name FROM teacher_favorite_apps WHERE teacher_id = ? ORDER BY position, id')
      .all(teacher.id) as FavoriteRow[];
    return success({ favorites: rows.map((row) => this.favoriteOf(row)) });
  }

  add(request: IncomingMessage, body: Json): { status: number; body: Json } {
    const teacher = this.teacher(request);
    const appId = text(body.app_id);
    if (!appId) throw new HttpFailure(400, 'INVALID_REQUEST', 'app_id is required');
    if (!this.catalogRow(appId)) throw new HttpFailure(404, 'NOT_FOUND', 'No such app');
    const exists = this.db
      .prepare('SELECT 1 FROM teacher_favorite_apps WHERE teacher_id = ? AND app_id = ?')
      .get(teacher.id, appId);
    if (exists) throw new HttpFailure(409, 'ALREADY_EXISTS', 'App is already a favorite');
    const { next } = this.db
      .prepare('SELECT COALESCE(MAX(position), -1) + 1 AS next FROM teacher_favorite_apps WHERE teacher_id = ?')
      .get(teacher.id) as { next: number };
    const customName = text(body.custom_name) || null;
    const { lastInsertRowid } = this.db
      .prepare(
        'INSERT INTO teacher_favorite_apps (teacher_id, app_id, custom_name, position, created_at) VALUES (?, ?, ?, ?, ?)',
      )
      .run(teacher.id, appId, customName, next, this.clock.now());
    return {
      status: 201,
      body: success({
        favorite: this.favoriteOf({ id: Number(lastInsertRowid), app_id: appId, custom_name: customName }),
      }),
    };
  }

  remove(request: IncomingMessage, id: string): Json {
    const teacher = this.teacher(request);
    const { changes } = this.db
      .prepare('DELETE FROM teacher_favorite_apps WHERE teacher_id = ? AND id = ?')
      .run(teacher.id, Number(id));
    if (changes === 0) throw new HttpFailure(404, 'NOT_FOUND', 'No such favorite');
    return success(null);
  }

  // The given ids take the first places in their order; favourites not named keep their order after them.
  reorder(request: IncomingMessage, body: Json): Json {
    const teacher = this.teacher(request);
    if (!Array.isArray(body.app_ids) || !body.app_ids.every((id) => typeof id === 'string')) {
      throw new HttpFailure(400, 'INVALID_REQUEST', 'app_ids must be a list of ids');
    }
    const named = [...new Set(body.app_ids as string[])];
    const current = (
      this.db
        .prepare('SELECT app_id FROM teacher_favorite_apps WHERE teacher_id = ? ORDER BY position, id')
        .all(teacher.id) as { app_id: string }[]
    ).map((row) => row.app_id);
    const order = [...named.filter((id) => current.includes(id)), ...current.filter((id) => !named.includes(id))];
    const place = this.db.prepare('UPDATE teacher_favorite_apps SET position = ? WHERE teacher_id = ? AND app_id = ?');
    this.db.transaction(() => order.forEach((appId, index) => place.run(index, teacher.id, appId)))();
    return success(null);
  }
}
