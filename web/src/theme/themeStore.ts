// Where the chosen palette is kept: "palette_id", and the older "theme_mode" that is migrated once. A save that the
// storage layer reports as failed becomes an error, so the provider can roll back.
export interface ThemeStore {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  remove(key: string): Promise<void>;
}

export const PALETTE_KEY = 'palette_id';
export const LEGACY_MODE_KEY = 'theme_mode';
