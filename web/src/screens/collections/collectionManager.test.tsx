// @vitest-environment jsdom
// The collection manager over the real collection store with the shell's files in memory.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CollectionFileStore } from '../../browser/collections/collectionFileStore';
import { LocalCollectionService } from '../../browser/collections/localCollectionService';
import { FakeCollectionFiles, sharedStorageWindows } from '../../testing/collectionFakes';
import { LocalFolderService } from '../../services/collections/localFolderService';
import type { LocalCollection } from '../../services/collections/records';
import type { CollectionManagerDeps } from './collectionManagerDeps';
import { CollectionManager } from './CollectionManager';
import { collectionItemActions } from './useCollectionItems';

afterEach(cleanup);

function setup() {
  const [window] = sharedStorageWindows(1, () => 1_000);
  const fake = new FakeCollectionFiles();
  const files = new CollectionFileStore(fake.fs);
  let ids = 0;
  const newId = () => `id${++ids}`;
  const collections = new LocalCollectionService({ ...window!.deps, files, newId });
  const folders = new LocalFolderService({ storage: window!.deps.storage, now: () => 1_000, newId });
  const alerts: string[][] = [];
  const confirms: string[][] = [];
  const picked: { path: string | null; name: string; size: number } = { path: null, name: '', size: 0 };
  const deps: CollectionManagerDeps = {
    collections,
    files,
    folders,
    packs: {
      available: () => true,
      saveDialog: async () => null,
      openDialog: async () => null,
      readFile: async () => new Uint8Array(),
      writeFile: async () => undefined,
      unzip: async () => '',
      store: {
        getPackagePath: (id) => files.getPackagePath(id),
        getCollectionDir: (id) => files.getCollectionDir(id),
        ensureDir: (path) => files.ensureDir(path),
        insertCollectionRaw: (collection, options) => collections.insertCollectionRaw(collection, options),
      },
      newId,
      now: () => 2_000,
    },
    pickFile: async () => picked.path,
    fileInfo: async () => ({ name: picked.name, size: picked.size }),
    openUrlInTab: vi.fn(),
    openFileInTab: vi.fn(() => ({ ok: true as const })),
    alert: (title, message) => void alerts.push([title, message]),
    toast: vi.fn(),
    confirm: async (...args) => {
      confirms.push(args);
      return true;
    },
    newId,
  };
  return { deps, fake, collections, alerts, confirms, picked };
}

describe('item operations', () => {
  it('two quick adds keep both items, and a removal deletes the copied file', async () => {
    const { deps, fake, collections, picked } = setup();
    const collection = (await collections.createCollection({ name: 'Lesson' }))!;
    fake.files.set('/home/t/notes.pdf', 42);
    picked.path = '/home/t/notes.pdf';
    picked.name = 'notes.pdf';
    picked.size = 42;
    const actions = collectionItemActions(
      deps,
      collection.id,
      () => undefined,
      (key) => key,
    );
    const [, second] = await Promise.all([actions.addFile(), actions.addLink(' https://ex.org ', ' ')]);
    const items = second!.items;
    expect(items.map((item) => item.kind)).toEqual(['pdf', 'url']);
    expect(items[1]).toMatchObject({ url: 'https://ex.org', name: 'https://ex.org', browserType: 'inapp' });
    const copy = items[0]!.kind === 'pdf' ? items[0]!.localPath : '';
    expect(fake.files.get(copy)).toBe(42);
    // The archive was rebuilt with the file after the add.
    expect(fake.packages.at(-1)?.sourceFiles).toEqual([[copy, `files/${items[0]!.id}_notes.pdf`]]);

    await actions.remove(items[0]!);
    expect(fake.files.has(copy)).toBe(false);
    expect((await collections.getCollectionById(collection.id))!.items).toHaveLength(1);
  });

  it('refuses a file that is neither a PDF nor a video, and ignores an empty link', async () => {
    const { deps, collections, alerts, picked } = setup();
    const collection = (await collections.createCollection({ name: 'Lesson' }))!;
    picked.path = '/home/t/sheet.docx';
    picked.name = 'sheet.docx';
    const actions = collectionItemActions(
      deps,
      collection.id,
      () => undefined,
      (key) => key,
    );
    expect(await actions.addFile()).toBeNull();
    expect(await actions.addLink('   ', 'x')).toBeNull();
    expect(alerts).toEqual([['common.error', 'collectionManager.detail.unsupportedFile']]);
    expect((await collections.getCollectionById(collection.id))!.items).toEqual([]);
  });
});

describe('CollectionManager', () => {
  it('creates in the chosen folder, imports into it, and asks before deleting the folder', async () => {
    const { deps, collections, alerts, confirms } = setup();
    const imported: LocalCollection = {
      id: 'imp',
      name: 'Pack',
      items: [{ kind: 'url', id: 'u', url: 'https://ex.org', name: 'Ex', faviconUrl: '' }],
      createdAt: 1,
      updatedAt: 1,
      syncStatus: 'local_only',
      folderId: null,
    };
    deps.packs.openDialog = async () => null;
    render(<CollectionManager canGoBack goBack={() => undefined} deps={deps} />);
    await act(async () => undefined);

    fireEvent.change(screen.getByTestId('collection-folder-name'), { target: { value: ' Science ' } });
    await act(async () => fireEvent.click(screen.getByTestId('collection-folder-add')));
    const folderId = (await deps.folders.getAll())[0]!.id;
    fireEvent.change(screen.getByTestId('collection-new-name'), { target: { value: 'Cells' } });
    await act(async () => fireEvent.click(screen.getByTestId('collection-create')));
    expect((await collections.getAllCollections()).map((c) => [c.name, c.folderId])).toEqual([['Cells', folderId]]);

    // A closed chooser is told to nobody.
    await act(async () => fireEvent.click(screen.getByTestId('collection-import')));
    expect(alerts).toEqual([]);

    deps.packs.openDialog = async () => '/home/t/Pack.classpack';
    deps.packs.unzip = async () => JSON.stringify({ ...imported, version: 1 });
    await act(async () => fireEvent.click(screen.getByTestId('collection-import')));
    expect(alerts).toEqual([['common.success', 'collectionManager.import.success']]);
    const rows = screen.getAllByTestId('collection-row');
    expect(rows.map((row) => [row.textContent?.includes('Pack'), row.dataset.links])).toContainEqual([true, '1']);
    expect((await collections.getAllCollections()).every((c) => c.folderId === folderId)).toBe(true);

    await act(async () => fireEvent.click(screen.getByTestId('collection-folder-delete')));
    expect(confirms).toEqual([
      [
        'collectionManager.folder.deleteTitle',
        'collectionManager.folder.deleteMessage',
        'common.cancel',
        'common.delete',
      ],
    ]);
    expect(await deps.folders.getAll()).toEqual([]);
    expect((await collections.getAllCollections()).every((c) => c.folderId === null)).toBe(true);
  });
});
