// Class packs: export names, chooser paths, and packs made by another zip writer read back through a stand-in of the
// native unpacking (extraction by the last path segment, as the shell does).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { exportFileName, importNameOf, nativePathOf } from './classPack';
import { exportCollection, importCollection, type PackTransferDeps } from './packTransfer';
import type { LocalCollection } from './records';

describe('names and paths', () => {
  it.each([
    ['a/b', 'a_b.classpack'],
    ['a\\b', 'a_b.classpack'],
    ['  Unit 3  ', 'Unit 3.classpack'],
    ['what? <now>', 'what_ _now_.classpack'],
    ['tab\there', 'tab_here.classpack'],
    ['', 'collection'],
    ['   ', 'collection'],
  ])('exporting %j suggests %j', (name, expected) => {
    expect(exportFileName(name)).toBe(expected);
  });

  it.each([
    ['file:///C:/packs/Week 1.ClassPack', 'C:/packs/Week 1.ClassPack', 'Week 1'],
    ['file:///home/t/x.classpack', '/home/t/x.classpack', 'x'],
    ['/home/t/.classpack', '/home/t/.classpack', null],
  ])('%j reaches the native side as %j and names the import %j', (chosen, path, name) => {
    expect(nativePathOf(chosen)).toBe(path);
    expect(importNameOf(chosen)).toBe(name);
  });
});

const python = (script: string, ...args: string[]) => execFileSync('python3', ['-c', script, ...args]);

// Writes a pack with python's zipfile: the manifest first, then each [entry, text] pair.
function makePack(path: string, manifest: string, entries: [string, string][]) {
  python(
    `import sys, json, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('manifest.json', sys.argv[2])
    for name, text in json.loads(sys.argv[3]):
        z.writestr(name, text)`,
    path,
    manifest,
    JSON.stringify(entries),
  );
}

// What the shell's unpacking does: copy the pack, extract every file under its last segment, give the manifest.
const unzipLikeTheShell: PackTransferDeps['unzip'] = async ({ sourcePath, targetDir, targetPackagePath }) =>
  python(
    `import sys, os, shutil, zipfile
src, target, package = sys.argv[1:4]
os.makedirs(target, exist_ok=True)
shutil.copyfile(src, package)
with zipfile.ZipFile(src) as z:
    for info in z.infolist():
        if info.is_dir() or info.filename == 'manifest.json': continue
        with open(os.path.join(target, info.filename.split('/')[-1]), 'wb') as out: out.write(z.read(info))
    sys.stdout.write(z.read('manifest.json').decode())`,
    sourcePath,
    targetDir,
    targetPackagePath,
  ).toString();

function depsIn(root: string, chosen: string | null) {
  const inserted: LocalCollection[] = [];
  let ids = 0;
  const deps: PackTransferDeps = {
    available: () => true,
    saveDialog: async () => chosen,
    openDialog: async () => chosen,
    readFile: async (path) => new Uint8Array(readFileSync(path)),
    writeFile: async (path, bytes) => writeFileSync(path, bytes),
    unzip: unzipLikeTheShell,
    store: {
      getPackagePath: async (id) => join(root, `${id}.classpack`),
      getCollectionDir: async (id) => join(root, id),
      ensureDir: async () => undefined,
      insertCollectionRaw: async (collection, options) => {
        expect(options.skipRepackage).toBe(true);
        inserted.push(collection);
        return true;
      },
    },
    newId: () => `new-${++ids}`,
    now: () => 5_000,
  };
  return { deps, inserted };
}

const OPTIONS = { defaultName: 'Imported Content', filterName: 'Class Pack' };

// Each pack is written and read by python, which can be slow on a loaded machine.
describe('import', { timeout: 120_000 }, () => {
  it('keeps links and files, finds a file entry in a sub-folder, and drops unknown kinds and entry-less files', async () => {
    const root = mkdtempSync(join(tmpdir(), 'pack-'));
    const pack = join(root, 'Week 2.classpack');
    const manifest = {
      version: 1,
      id: 'old',
      name: 'Fractions',
      description: 'd',
      items: [
        { kind: 'url', id: 'u', url: 'https://ex.org', name: 'Ex', faviconUrl: 'f' },
        { kind: 'pdf', id: 'p', fileName: 'report.pdf', size: '7', archiveEntry: 'files/deep/p_report.pdf' },
        { kind: 'audio', id: 'a', fileName: 'a.mp3', size: 1, archiveEntry: 'files/a_a.mp3' },
        { kind: 'video', id: 'v', fileName: 'clip.mp4', size: 3 },
      ],
    };
    makePack(pack, JSON.stringify(manifest, null, 2), [
      ['files/deep/p_report.pdf', '%PDF-7'],
      ['files/a_a.mp3', 'mp3'],
    ]);
    const { deps, inserted } = depsIn(root, `file://${pack}`);

    const result = await importCollection(deps, 'folder-1', OPTIONS);

    expect(result.ok).toBe(true);
    expect(inserted).toHaveLength(1);
    const collection = inserted[0]!;
    expect(collection).toMatchObject({
      id: 'new-1',
      name: 'Fractions',
      description: 'd',
      folderId: 'folder-1',
      createdAt: 5_000,
      updatedAt: 5_000,
      syncStatus: 'local_only',
    });
    expect(collection.items).toEqual([
      { kind: 'url', id: 'new-2', url: 'https://ex.org', name: 'Ex', faviconUrl: 'f', browserType: 'inapp' },
      { kind: 'pdf', id: 'new-3', localPath: join(root, 'new-1', 'p_report.pdf'), fileName: 'report.pdf', size: 7 },
    ]);
    expect(readFileSync(join(root, 'new-1', 'p_report.pdf'), 'latin1')).toBe('%PDF-7');
    expect(existsSync(join(root, 'new-1.classpack'))).toBe(true);
  });

  it('names a pack without a name after its file, and refuses a damaged manifest', async () => {
    const root = mkdtempSync(join(tmpdir(), 'pack-'));
    const unnamed = join(root, 'Week 3.CLASSPACK');
    makePack(unnamed, JSON.stringify({ version: 1, items: [] }), []);
    const first = await importCollection(depsIn(root, unnamed).deps, null, OPTIONS);
    expect(first).toMatchObject({ ok: true, collection: { name: 'Week 3', items: [], folderId: null } });

    const broken = join(root, 'broken.classpack');
    makePack(broken, '{"items": [', []);
    const { deps, inserted } = depsIn(root, broken);
    expect(await importCollection(deps, null, OPTIONS)).toEqual({
      ok: false,
      reason: 'collectionExportImport.error.invalidManifest',
    });
    expect(inserted).toEqual([]);
  });

  it('reports a closed chooser as cancelled and a refused registration by its key', async () => {
    const root = mkdtempSync(join(tmpdir(), 'pack-'));
    expect(await importCollection(depsIn(root, null).deps, null, OPTIONS)).toEqual({ ok: false, reason: 'cancelled' });
    const pack = join(root, 'p.classpack');
    makePack(pack, JSON.stringify({ name: 'p', items: [] }), []);
    const { deps } = depsIn(root, pack);
    deps.store.insertCollectionRaw = async () => false;
    expect(await importCollection(deps, null, OPTIONS)).toEqual({
      ok: false,
      reason: 'collectionExportImport.error.registrationFailed',
    });
  });
});

describe('export', () => {
  it('copies the package whole to the chosen place with the suggested name offered', async () => {
    const root = mkdtempSync(join(tmpdir(), 'pack-'));
    const bytes = Buffer.from([0x50, 0x4b, 0, 255, 7]);
    writeFileSync(join(root, 'c1.classpack'), bytes);
    const destination = join(root, 'out.classpack');
    const { deps } = depsIn(root, destination);
    const offered: unknown[] = [];
    deps.saveDialog = async (options) => {
      offered.push(options);
      return destination;
    };
    expect(await exportCollection(deps, { id: 'c1', name: '3/4 class' }, { filterName: 'Class Pack' })).toEqual({
      ok: true,
      destination,
    });
    expect(offered).toEqual([
      { defaultPath: '3_4 class.classpack', filters: [{ name: 'Class Pack', extensions: ['classpack'] }] },
    ]);
    expect(readFileSync(destination)).toEqual(bytes);
  });

  it('gives cancelled, the platform key, or the failure text', async () => {
    const root = mkdtempSync(join(tmpdir(), 'pack-'));
    const target = { id: 'missing', name: 'x' };
    expect(await exportCollection(depsIn(root, null).deps, target, { filterName: 'F' })).toEqual({
      ok: false,
      reason: 'cancelled',
    });
    const off = depsIn(root, 'x').deps;
    off.available = () => false;
    expect(await exportCollection(off, target, { filterName: 'F' })).toEqual({
      ok: false,
      reason: 'collectionExportImport.error.unsupportedPlatform',
    });
    const failed = await exportCollection(depsIn(root, join(root, 'o.classpack')).deps, target, { filterName: 'F' });
    expect(failed.ok).toBe(false);
    expect(failed.ok === false && failed.reason).toMatch(/ENOENT/);
  });
});
