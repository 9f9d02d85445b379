// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { failure, FakeOrvel, FAKE_HOME, handler, installFakeOrvel, reply } from '../../testing/fakeOrvel';
import { getFileSystemAdapter, isFileSystemAvailable, resetFileSystemAdapterForTests } from './fileSystemAdapter';

let fake: FakeOrvel;
let errors: ReturnType<typeof vi.spyOn>;
let warnings: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  resetFileSystemAdapterForTests();
  fake = installFakeOrvel();
  errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  warnings = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
});

// A file system of the fake shell: folders and files by path, as the shell's commands see them.
function fakeDisk(files: Record<string, number[]> = {}) {
  const folders = new Set<string>();
  const contents = new Map(Object.entries(files));
  const parentOf = (path: string) => path.slice(0, path.lastIndexOf('/'));
  fake.script(
    'create_dir',
    handler(({ path }) => {
      let folder = String(path);
      while (folder) {
        folders.add(folder);
        folder = parentOf(folder);
      }
    }),
  );
  fake.script(
    'write_binary_file',
    handler(({ path, content }) => {
      const p = String(path);
      if (parentOf(p) && !folders.has(parentOf(p))) throw `No such file or directory (os error 2)`;
      contents.set(p, Array.from(content as ArrayLike<number>));
    }),
  );
  fake.script(
    'get_file_info',
    handler(({ path }) => {
      const bytes = contents.get(String(path));
      return { path, exists: !!bytes, is_file: !!bytes, is_dir: false, size: bytes?.length ?? null, modified: null };
    }),
  );
  fake.script(
    'ft_read_file_chunk',
    handler(({ path, offset, length }) => {
      const bytes = contents.get(String(path));
      if (!bytes) throw '파일 열기 실패: No such file or directory (os error 2)';
      return bytes.slice(Number(offset), Number(offset) + Number(length));
    }),
  );
  return { folders, contents };
}

describe('outside the shell', () => {
  it('has no adapter, and an adapter made earlier refuses with the shell text', async () => {
    const adapter = getFileSystemAdapter();
    fake.uninstall();
    expect(isFileSystemAvailable()).toBe(false);
    expect(() => getFileSystemAdapter()).toThrow('[FileSystemAdapter] Web platform requires Orvel environment');
    await expect(adapter.readFile('/a')).rejects.toThrow(
      'Orvel API not available. Make sure you are running in Orvel environment.',
    );
    expect(errors).toHaveBeenCalledWith('[OrvelFileSystemAdapter] readFile failed:', expect.any(Error));
    // The operations with a default keep it.
    await expect(adapter.fileExists('/a')).resolves.toBe(false);
    await expect(adapter.pickFile()).resolves.toBeNull();
  });

  it('inside the shell there is one shared adapter', () => {
    expect(isFileSystemAvailable()).toBe(true);
    expect(getFileSystemAdapter()).toBe(getFileSystemAdapter());
  });
});

describe('reading', () => {
  it('a batch reads its chunks one after the other at offset + i × chunk size', async () => {
    const bytes = Array.from({ length: 3500 }, (_, i) => i % 251);
    fakeDisk({ '/data/f.bin': bytes });
    const inFlight: number[] = [];
    let maxInFlight = 0;
    const original = fake.global.core.invoke;
    fake.global.core.invoke = async (command, args, options) => {
      inFlight.push(1);
      maxInFlight = Math.max(maxInFlight, inFlight.length);
      try {
        return await original(command, args, options);
      } finally {
        inFlight.pop();
      }
    };
    const adapter = getFileSystemAdapter();
    const handle = await adapter.openFile('/data/f.bin');
    expect(handle).toEqual({ path: '/data/f.bin', size: 3500, name: 'f.bin' });

    const chunks = await adapter.readFileChunkBatch(handle, 0, 1000, 3);

    expect(fake.callsOf('ft_read_file_chunk')).toEqual([
      { path: '/data/f.bin', offset: 0, length: 1000 },
      { path: '/data/f.bin', offset: 1000, length: 1000 },
      { path: '/data/f.bin', offset: 2000, length: 1000 },
    ]);
    expect(maxInFlight).toBe(1);
    expect(chunks.map((c) => [...c])).toEqual([bytes.slice(0, 1000), bytes.slice(1000, 2000), bytes.slice(2000, 3000)]);
    expect(chunks[0]).toBeInstanceOf(Uint8Array);
  });

  it('a missing file fails openFile with its path, logged under the operation', async () => {
    fakeDisk();
    await expect(getFileSystemAdapter().openFile('/data/gone.txt')).rejects.toThrow('File not found: /data/gone.txt');
    expect(errors).toHaveBeenCalledWith('[OrvelFileSystemAdapter] openFile failed:', expect.any(Error));
  });

  it('a failed chunk read is passed on as the shell reported it', async () => {
    fakeDisk();
    const adapter = getFileSystemAdapter();
    const handle = { path: '/data/gone.bin', size: 10, name: 'gone.bin' };
    await expect(adapter.readFileChunkWithHandle(handle, 0, 10)).rejects.toBe(
      '파일 열기 실패: No such file or directory (os error 2)',
    );
    expect(errors).toHaveBeenCalledWith(
      '[OrvelFileSystemAdapter] readFileChunk failed:',
      '파일 열기 실패: No such file or directory (os error 2)',
    );
  });

  it('the whole file and the checksum go to their commands', async () => {
    fake.script('read_binary_file', reply([1, 2, 3]));
    fake.script('calculate_file_checksum', reply('0a1b2c3d'));
    const adapter = getFileSystemAdapter();
    expect([...(await adapter.readFile('/data/a'))]).toEqual([1, 2, 3]);
    const checksum = await adapter.calculateFileChecksum({ path: '/data/a', size: 3, name: 'a' }, 65536);
    expect(checksum).toBe('0a1b2c3d');
    expect(fake.callsOf('calculate_file_checksum')).toEqual([{ filePath: '/data/a', chunkSize: 65536 }]);
  });
});

describe('file information', () => {
  it.each([
    ['C:\\Users\\x\\b.tar.gz', 'b.tar.gz', 'gz', 42],
    ['x\\b.tar.gz', 'b.tar.gz', 'gz', 42],
    ['/home/u/docs/report', 'report', '', 42],
    ['/home/u/.bashrc', '.bashrc', 'bashrc', 42],
    ['/home/u/mixed\\dir/name.', 'name.', '', 42],
  ])('%s gives %s and "%s"', async (path, name, extension, size) => {
    fake.script('get_file_info', reply({ path, exists: true, size }));
    await expect(getFileSystemAdapter().getFileInfo(path)).resolves.toEqual({ size, name, extension });
  });

  it('an unknown size is 0', async () => {
    fake.script('get_file_info', reply({ path: '/p/a.txt', exists: true, size: null }));
    await expect(getFileSystemAdapter().getFileInfo('/p/a.txt')).resolves.toEqual({
      size: 0,
      name: 'a.txt',
      extension: 'txt',
    });
  });

  it('fileExists answers false when the shell fails', async () => {
    fake.script('file_exists', failure('path not allowed on the configured scope: /etc/shadow'));
    await expect(getFileSystemAdapter().fileExists('/etc/shadow')).resolves.toBe(false);
    fake.script('file_exists', reply(true));
    await expect(getFileSystemAdapter().fileExists('/data/a')).resolves.toBe(true);
  });
});

describe('writing', () => {
  it.each([
    ['/data/new/deeper/f.bin', '/data/new/deeper'],
    ['C:\\Users\\x\\Downloads\\sub\\f.bin', 'C:\\Users\\x\\Downloads\\sub'],
  ])('%s: the parent folder %s is made first, recursively', async (path, parent) => {
    fake.script('create_dir', reply()).script('write_binary_file', reply());
    await getFileSystemAdapter().writeFile(path, new Uint8Array([7, 8, 9]));
    const order = fake.calls.map((c) => c.command);
    expect(order.indexOf('create_dir')).toBeLessThan(order.indexOf('write_binary_file'));
    expect(fake.callsOf('create_dir')).toEqual([{ path: parent, recursive: true }]);
    // A Uint8Array: the shell's transport carries it as Base64, not as a number list.
    expect(fake.callsOf('write_binary_file')).toEqual([{ path, content: new Uint8Array([7, 8, 9]) }]);
  });

  it('a file in a missing folder exists afterwards', async () => {
    const disk = fakeDisk();
    await getFileSystemAdapter().writeFile('/data/a/b/c.txt', new TextEncoder().encode('hi'));
    expect(disk.contents.get('/data/a/b/c.txt')).toEqual([104, 105]);
    expect(disk.folders.has('/data/a')).toBe(true);
  });

  it('a failing folder is logged and passed on, and nothing is written', async () => {
    fake.script('create_dir', failure('Permission denied (os error 13)'));
    await expect(getFileSystemAdapter().writeFile('/ro/x/f', new Uint8Array([1]))).rejects.toBe(
      'Permission denied (os error 13)',
    );
    expect(fake.callsOf('write_binary_file')).toEqual([]);
    expect(errors).toHaveBeenCalledWith(
      '[OrvelFileSystemAdapter] writeFile failed:',
      'Permission denied (os error 13)',
    );
  });
});

describe('picking a file', () => {
  it('asks for one file with one filter, named or "All Files"', async () => {
    fake.script('plugin:dialog|open', reply('/home/student/a.pdf'));
    const adapter = getFileSystemAdapter();
    await expect(adapter.pickFile({ filterName: 'PDF', extensions: ['pdf'] })).resolves.toBe('/home/student/a.pdf');
    await expect(adapter.pickFile()).resolves.toBe('/home/student/a.pdf');
    expect(fake.callsOf('plugin:dialog|open')).toEqual([
      { options: { multiple: false, directory: false, filters: [{ name: 'PDF', extensions: ['pdf'] }] } },
      { options: { multiple: false, directory: false, filters: [{ name: 'All Files', extensions: ['*'] }] } },
    ]);
  });

  it('answers null when the dialog is dismissed or fails', async () => {
    fake.scriptOnce('plugin:dialog|open', reply(null), failure('dialog unavailable'));
    const adapter = getFileSystemAdapter();
    await expect(adapter.pickFile()).resolves.toBeNull();
    await expect(adapter.pickFile()).resolves.toBeNull();
    expect(errors).toHaveBeenCalledWith('[OrvelFileSystemAdapter] pickFile failed:', 'dialog unavailable');
  });
});

describe('the download folder', () => {
  it('is asked once and remembered', async () => {
    const adapter = getFileSystemAdapter();
    const [a, b] = await Promise.all([adapter.getDownloadPath(), adapter.getDownloadPath()]);
    expect(await adapter.getDownloadPath()).toBe(`${FAKE_HOME}/Downloads`);
    expect([a, b]).toEqual([`${FAKE_HOME}/Downloads`, `${FAKE_HOME}/Downloads`]);
    expect(fake.callsOf('get_path')).toEqual([{ name: 'download' }]);
  });

  it("falls back to the home folder's Downloads with a warning when it cannot be read", async () => {
    fake.script(
      'get_path',
      handler(({ name }) => {
        if (name === 'download') throw 'download folder unknown';
        return '/home/student/';
      }),
    );
    const adapter = getFileSystemAdapter();
    await expect(adapter.getDownloadPath()).resolves.toBe('/home/student/Downloads');
    await expect(adapter.getDownloadPath()).resolves.toBe('/home/student/Downloads');
    expect(warnings).toHaveBeenCalledWith(
      '[OrvelFileSystemAdapter] Using fallback path:',
      '/home/student/Downloads',
      'download folder unknown',
    );
    expect(fake.callsOf('get_path')).toEqual([{ name: 'download' }, { name: 'home' }]);
  });
});
