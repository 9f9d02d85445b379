// Client of the native secret store (commands secret_store_get, secret_store_set, secret_store_remove and
// secret_store_clear): text values under text keys in a per-user file that only this user can read, shared by
// every window. Outside the shell there is no such store; secrets then live in this page's memory only, so that
// they never reach the page's local storage.
import { invoke } from '../bridge/invoke';
import { isOrvel } from '../bridge/platform';

const pageOnly = new Map<string, string>();

// Each operation rejects with the command's failure text; callers decide what a failure means for them.
export const secretStore = {
  async get(key: string): Promise<string | null> {
    if (!isOrvel()) return pageOnly.get(key) ?? null;
    const value = await invoke<string | null>('secret_store_get', { key });
    return typeof value === 'string' ? value : null;
  },
  async set(key: string, value: string): Promise<void> {
    if (!isOrvel()) {
      pageOnly.set(key, value);
      return;
    }
    await invoke('secret_store_set', { key, value });
  },
  async remove(key: string): Promise<void> {
    if (!isOrvel()) {
      pageOnly.delete(key);
      return;
    }
    await invoke('secret_store_remove', { key });
  },
  async clear(): Promise<void> {
    if (!isOrvel()) {
      pageOnly.clear();
      return;
    }
    await invoke('secret_store_clear');
  },
};

/** @internal For tests: forget the page-only values. */
export function resetPageOnlySecretsForTests(): void {
  pageOnly.clear();
}
