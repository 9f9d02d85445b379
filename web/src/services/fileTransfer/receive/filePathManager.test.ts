import { beforeEach, describe, expect, it } from 'vitest';
import { FilePathManager, HISTORY_KEY, resetFilePathReservationsForTests, type HistoryEntry } from './filePathManager';
import { classLabelOf, cleanFileName, roomFolderName } from './names';
import { MemoryDisk, MemoryStore } from '../../../testing/fileTransfer/receiveFakes';

const NOW = new Date(2026, 11, 15, 9, 30).getTime();
const ROOM = { roomId: 7, roomCode: '482913', locale: 'ko' };

function manager(disk = new MemoryDisk(), store = new MemoryStore()) {
  return {
    disk,
    store,
    paths: new FilePathManager({ files: disk.pathFiles, store, now: () => NOW, log: { warn() {}, error() {} } }),
  };
}

beforeEach(() => resetFilePathReservationsForTests());

describe('names', () => {
  it.each([
    ['report.pdf', 'report.pdf'],
    ['..\\notes.txt', '_notes.txt'],
    ['../../etc/passwd', '__etc_passwd'],
    ['C:evil.txt', 'evil.txt'],
    ['a<b>c:d"e|f?g*h\u0001.txt', 'a_b_c_d_e_f_g_h_.txt'],
    ['   ', 'unnamed_file'],
    ['..', 'unnamed_file'],
  ])('file name %j is stored as %j', (name, cleaned) => {
    expect(cleanFileName(name)).toBe(cleaned);
  });

  it.each([
    [{ roomId: 1234, roomCode: '1234', locale: 'en' }, 'class [id 1234]'],
    [{ roomId: 9, roomCode: '', locale: 'ko' }, '수업 [방 9]'],
    [{ roomId: 9, roomCode: '482913', grade: '5', classNumber: '1', locale: 'ko' }, '5학년 1반 [방 482913]'],
    [{ roomId: 9, roomCode: '482913', grade: '5학년', classNumber: '1반', locale: 'en' }, 'G5 C1 [id 482913]'],
    [{ roomId: 9, roomCode: 'a/b', classLabel: 'Art: "room" ..', locale: 'ko' }, 'Art_ _room_ [방 a_b]'],
    [{ roomId: 9, roomCode: '..', classLabel: '...', locale: 'ko' }, '수업 [방 9]'],
  ])('room %j files into %j', (room, folder) => {
    expect(roomFolderName(room)).toBe(folder);
  });

  it('labels several target classes by the first and how many more, else by group names', () => {
    const targets = [
      { grade: '5', classNumber: '2' },
      { grade: '5', classNumber: '1' },
      { grade: '5', classNumber: '1' },
      { isSpecialRoom: true },
    ];
    expect(classLabelOf(targets, [], 'ko')).toBe('5학년 1반 외 2개');
    expect(classLabelOf(targets, [], 'en')).toBe('G5 C1 +2');
    expect(classLabelOf([], [' Band ', 'Art', 'Band'], 'en')).toBe('Art +1');
    expect(classLabelOf([{ grade: '3', classNumber: '4' }], [], 'ko')).toBe('3학년 4반');
  });
});

describe('FilePathManager', () => {
  it('files into base/date/room and picks the next free name, continuing a numbered one', async () => {
    const { disk, paths } = manager();
    await paths.initialize();
    expect(paths.getBasePath()).toBe('/home/student/Downloads/Tovanta');
    const folder = '/home/student/Downloads/Tovanta/2026-12-15/수업 [방 482913]';
    const first = await paths.getFileSavePath(ROOM, 'report.pdf');
    expect(first).toBe(`${folder}/report.pdf`);
    disk.files.set(first, new Uint8Array(1));
    paths.releaseFilePathReservation(first);
    expect(await paths.getFileSavePath(ROOM, 'report.pdf')).toBe(`${folder}/report (1).pdf`);
    disk.files.set(`${folder}/report (1).pdf`, new Uint8Array(1));
    expect(await paths.getFileSavePath(ROOM, 'report (1).pdf')).toBe(`${folder}/report (2).pdf`);
    expect(await paths.getFileSavePath(ROOM, '.env')).toBe(`${folder}/.env`);
    expect(await paths.getFileSavePath(ROOM, '.env')).toBe(`${folder}/.env (1)`);
    expect(paths.getRelativeReceiveDirectory(ROOM)).toBe('2026-12-15/수업 [방 482913]');
  });

  it('never hands one name to two reservations made at once; Windows paths compare without case', async () => {
    const { paths } = manager();
    await paths.initialize();
    const [a, b] = await Promise.all([
      paths.getAvailableFileSavePath('/d', 'report.pdf'),
      paths.getAvailableFileSavePath('/d', 'report.pdf'),
    ]);
    expect([a, b]).toEqual(['/d/report.pdf', '/d/report (1).pdf']);
    const other = manager().paths;
    expect(await other.getAvailableFileSavePath('C:\\D', 'A.txt')).toBe('C:\\D\\A.txt');
    expect(await other.getAvailableFileSavePath('c:\\d', 'a.TXT')).toBe('c:\\d\\a (1).TXT');
    paths.releaseFilePathReservation('/d/report.pdf');
    expect(await paths.getAvailableFileSavePath('/d', 'report.pdf')).toBe('/d/report.pdf');
  });

  it('takes the stored base folder; the public Windows folder only when no downloads folder is known', async () => {
    const stored = manager();
    stored.store.values.set('@tovanta:file_base_path', '/srv/class');
    await stored.paths.initialize();
    expect(stored.paths.getBasePath()).toBe('/srv/class');

    const none = manager();
    none.disk.downloads = null;
    await none.paths.initialize();
    expect(none.paths.getBasePath()).toBe('C:\\Users\\Public\\Downloads\\Tovanta');

    const windows = manager();
    windows.disk.downloads = 'D:\\Users\\kim\\Downloads\\';
    await windows.paths.initialize();
    expect(windows.paths.getBasePath()).toBe('D:\\Users\\kim\\Downloads\\Tovanta');

    expect(() => manager().paths.getBasePath()).toThrow('FilePathManager not initialized');
    await expect(stored.paths.setBasePath('  ')).rejects.toThrow('Invalid path');
    await stored.paths.resetToDefault();
    expect(stored.store.values.get('@tovanta:file_base_path')).toBe('/home/student/Downloads/Tovanta');
  });

  it('keeps the newest 100 entries, per room, and deletes a listed file from disk', async () => {
    const { disk, store, paths } = manager();
    await paths.initialize();
    const entry = (n: number): HistoryEntry => ({
      fileId: `f${n}`,
      fileName: `${n}.txt`,
      fileSize: n,
      filePath: `/d/${n}.txt`,
      roomId: n % 2,
      roomCode: 'c',
      receivedAt: new Date(NOW + n).toISOString(),
    });
    for (let n = 1; n <= 101; n += 1) await paths.addFileToHistory(entry(n));
    const all = paths.getAllFileHistory();
    expect(all).toHaveLength(100);
    expect(all[0]!.fileId).toBe('f101');
    expect(all.some((kept) => kept.fileId === 'f1')).toBe(false);
    expect((store.values.get(HISTORY_KEY) as HistoryEntry[]).length).toBe(100);
    expect(paths.getFileHistoryForRoom('0').every((kept) => kept.roomId === 0)).toBe(true);

    disk.files.set('/d/101.txt', new Uint8Array(3));
    await paths.deleteFile('f101');
    expect(disk.files.has('/d/101.txt')).toBe(false);
    expect(paths.getAllFileHistory()[0]!.fileId).toBe('f100');
    await expect(paths.deleteFile('f101')).rejects.toThrow('File not found in history');

    // A later page reads the same list back; a storage failure costs only the stored list.
    const again = new FilePathManager({ files: disk.pathFiles, store, now: () => NOW });
    await again.initialize();
    expect(again.getAllFileHistory()).toHaveLength(99);
    store.failWrites = true;
    await again.addFileToHistory(entry(500));
    expect(again.getAllFileHistory()[0]!.fileId).toBe('f500');
  });
});
