import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CollectionFileStore } from './collectionFileStore';
import { LIST_CACHE_MS } from './jsonListStore';
import { COLLECTIONS_KEY, COLLECTIONS_VERSION_KEY, LocalCollectionService } from './localCollectionService';
import { FakeCollectionFiles, sharedStorageWindows } from '../../testing/collectionFakes';
import type { CollectionItem, FileItem, LocalCollection } from '../../services/collections/records';

const ROOT = '/home/teacher/.local/share/tovanta/collections';

let clock = 1_000;
let files: FakeCollectionFiles;
let ids = 0;

function serviceIn(window: ReturnType<typeof sharedStorageWindows>[number]) {
  return new LocalCollectionService({
    ...window.deps,
    files: new CollectionFileStore(files.fs),
    newId: () => `id${++ids}`,
  });
}

const url = (id: string, address = `https://${id}.example`): CollectionItem => ({
  kind: 'url',
  id,
  url: address,
  name: id,
  faviconUrl: '',
  browserType: 'inapp',
});
const pdf = (id: string, fileName: string): FileItem => ({
  kind: 'pdf',
  id,
  localPath: `${ROOT}/c/${id}_${fileName}`,
  fileName,
  size: 0,
});

beforeEach(() => {
  clock = 1_000;
  ids = 0;
  files = new FakeCollectionFiles();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('LocalCollectionService', () => {
  it('creates, lists newest first and rebuilds the archive on every write', async () => {
    const [main] = sharedStorageWindows(1, () => clock);
    const service = serviceIn(main!);
    const first = await service.createCollection({ name: 'Maths', items: [url('a')] });
    clock += 10;
    const second = await service.createCollection({ name: 'Art', description: 'paint', folderId: 'f1' });
    expect(first).toMatchObject({ name: 'Maths', syncStatus: 'local_only', folderId: null, createdAt: 1_000 });
    expect(second).toMatchObject({ items: [], folderId: 'f1', updatedAt: 1_010 });
    expect((await service.getAllCollections()).map((c) => c.name)).toEqual(['Art', 'Maths']);
    expect(JSON.parse(main!.storage.getItem(COLLECTIONS_KEY)!)).toHaveLength(2);
    expect(files.packages.map((p) => p.targetPackagePath)).toEqual([`${ROOT}/id1.classpack`, `${ROOT}/id2.classpack`]);
    expect(files.folders.has(ROOT)).toBe(true);
  });

  it('gives a links-only collection an archive holding just the manifest', async () => {
    const [main] = sharedStorageWindows(1, () => clock);
    await serviceIn(main!).createCollection({ name: 'Links', items: [url('a'), url('b')] });
    const [built] = files.packages;
    expect(built!.sourceFiles).toEqual([]);
    expect(built!.manifestJson).toBe(
      JSON.stringify(
        {
          version: 1,
          id: 'id1',
          name: 'Links',
          createdAt: 1_000,
          updatedAt: 1_000,
          items: [
            { kind: 'url', id: 'a', url: 'https://a.example', name: 'a', faviconUrl: '', browserType: 'inapp' },
            { kind: 'url', id: 'b', url: 'https://b.example', name: 'b', faviconUrl: '', browserType: 'inapp' },
          ],
        },
        null,
        2,
      ),
    );
  });

  it('packs file items in order under "files/" with the manifest naming their entries', async () => {
    const [main] = sharedStorageWindows(1, () => clock);
    const service = serviceIn(main!);
    const created = await service.createCollection({ name: 'Mixed', items: [pdf('p1', 'a.pdf'), url('u')] });
    await service.addItemToCollection(created!.id, { ...pdf('v1', 'clip.webm'), kind: 'video' });
    const last = files.packages.at(-1)!;
    expect(last.sourceFiles).toEqual([
      [`${ROOT}/c/p1_a.pdf`, 'files/p1_a.pdf'],
      [`${ROOT}/c/v1_clip.webm`, 'files/v1_clip.webm'],
    ]);
    const manifest = JSON.parse(last.manifestJson) as { items: Record<string, unknown>[] };
    expect(manifest.items.map((item) => item.archiveEntry ?? item.kind)).toEqual([
      'files/p1_a.pdf',
      'url',
      'files/v1_clip.webm',
    ]);
    expect(manifest.items[0]).not.toHaveProperty('localPath');
  });

  it.each([
    ['synced', 'pending'],
    ['pending', 'pending'],
    ['local_only', 'local_only'],
  ] as const)('an update of a %s collection leaves it %s', async (before, after) => {
    const [main] = sharedStorageWindows(1, () => clock);
    const service = serviceIn(main!);
    const stored: LocalCollection = {
      id: 'c',
      name: 'n',
      items: [],
      createdAt: 1,
      updatedAt: 1,
      syncStatus: before,
      folderId: null,
    };
    await service.insertCollectionRaw(stored, { skipRepackage: true });
    expect(files.packages).toHaveLength(0);
    clock = 5_000;
    const updated = await service.updateCollection('c', { name: 'renamed' });
    expect(updated).toMatchObject({ name: 'renamed', syncStatus: after, updatedAt: 5_000, createdAt: 1 });
    expect(await service.updateCollection('missing', { name: 'x' })).toBeNull();
  });

  it('reorders the listed items first and keeps the others after them', async () => {
    const [main] = sharedStorageWindows(1, () => clock);
    const service = serviceIn(main!);
    const c = await service.createCollection({ name: 'n', items: ['a', 'b', 'c', 'd'].map((id) => url(id)) });
    const reordered = await service.reorderItems(c!.id, ['d', 'zz', 'b']);
    expect(reordered!.items.map((item) => item.id)).toEqual(['d', 'b', 'a', 'c']);
  });

  it('removes an item, and writes nothing when no item matches', async () => {
    const [main] = sharedStorageWindows(1, () => clock);
    const service = serviceIn(main!);
    const c = await service.createCollection({ name: 'n', items: [url('a'), url('b')] });
    const writes = files.packages.length;
    expect((await service.removeItemFromCollection(c!.id, 'nope'))!.items).toHaveLength(2);
    expect(files.packages).toHaveLength(writes);
    expect((await service.removeItemFromCollection(c!.id, 'a'))!.items.map((i) => i.id)).toEqual(['b']);
  });

  it('keeps the saved data when the archive cannot be rebuilt, and rebuilds it on the next write', async () => {
    const [main] = sharedStorageWindows(1, () => clock);
    const service = serviceIn(main!);
    files.failRepackage = 'disk full';
    const c = await service.createCollection({ name: 'n' });
    expect(c).not.toBeNull();
    expect(console.error).toHaveBeenCalledWith('[LocalCollectionService] repackage failed (create):', 'disk full');
    expect(await service.getCollectionById(c!.id)).toMatchObject({ name: 'n' });
    files.failRepackage = null;
    await service.updateCollection(c!.id, { name: 'm' });
    expect(files.packages.map((p) => JSON.parse(p.manifestJson).name)).toEqual(['m']);
  });

  it('deletes the entry even when its files cannot be cleaned up', async () => {
    const [main] = sharedStorageWindows(1, () => clock);
    const service = serviceIn(main!);
    const c = await service.createCollection({ name: 'n' });
    files.folders.add(`${ROOT}/${c!.id}`);
    files.failRemove = 'busy';
    expect(await service.deleteCollection(c!.id)).toBe(true);
    expect(await service.getCollectionsCount()).toBe(0);
    expect(console.warn).toHaveBeenCalledWith(
      '[LocalCollectionService] Failed to clean up files (metadata already removed):',
      expect.any(Error),
    );
    expect(console.warn).toHaveBeenCalledWith(
      '[LocalCollectionService] Failed to clean up package:',
      expect.any(Error),
    );
  });

  it('reads a missing or broken key as nothing, and marks the data migrated once', async () => {
    const [main] = sharedStorageWindows(1, () => clock);
    const service = serviceIn(main!);
    expect(await service.getAllCollections()).toEqual([]);
    main!.storage.setItem(COLLECTIONS_KEY, '{not json');
    service.invalidateCache();
    expect(await service.getAllCollections()).toEqual([]);
    expect(await service.createCollection({ name: 'x' })).toBeNull();
    await service.migrateDataIfNeeded();
    expect(main!.storage.getItem(COLLECTIONS_VERSION_KEY)).toBe('1');
  });

  it('never writes over a change another window made since this one read', async () => {
    const [main, browser] = sharedStorageWindows(2, () => clock);
    const inMain = serviceIn(main!);
    const inBrowser = serviceIn(browser!);
    // Both windows have read (and cached) the empty list.
    expect(await inMain.getAllCollections()).toEqual([]);
    expect(await inBrowser.getAllCollections()).toEqual([]);
    await inMain.createCollection({ name: 'from main' });
    await inBrowser.createCollection({ name: 'from browser' });
    expect((await inMain.getAllCollections()).map((c) => c.name).sort()).toEqual(['from browser', 'from main']);
  });
});

describe('the list cache', () => {
  it('is kept for a while, and dropped at once when another window writes', async () => {
    const [main, browser] = sharedStorageWindows(2, () => clock);
    const service = serviceIn(main!);
    await service.getAllCollections();
    // A write that bypasses the windows' notice (as if made in this window's own storage behind its back).
    browser!.storage.values.set(COLLECTIONS_KEY, JSON.stringify([{ id: 'x', name: 'x', items: [], updatedAt: 1 }]));
    expect(await service.getAllCollections()).toEqual([]);
    clock += LIST_CACHE_MS;
    expect(await service.getCollectionsCount()).toBe(1);
    browser!.storage.setItem(COLLECTIONS_KEY, '[]');
    expect(await service.getCollectionsCount()).toBe(0);
  });
});
