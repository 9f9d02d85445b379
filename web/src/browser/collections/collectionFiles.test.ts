import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CollectionFileStore } from './collectionFileStore';
import { DocumentHub, openFileInBrowserTab } from './documentHub';
import { documentKindOf, fileUriToPath, sanitizeFileName, toFileUri, videoMimeType } from './fileNames';
import { FakeCollectionFiles } from '../../testing/collectionFakes';

const ROOT = '/home/teacher/.local/share/tovanta/collections';

describe('file names', () => {
  it.each([
    ['..\\a:b?.pdf', '_a_b_.pdf'],
    ['C:report.pdf', 'report.pdf'],
    ['../../etc/passwd', '__etc_passwd'],
    ['a<b>"c|d*e\u0001.mp4', 'a_b__c_d_e_.mp4'],
    ['  ..  ', 'unnamed_file'],
  ])('sanitizeFileName(%j) is %j', (input, expected) => {
    expect(sanitizeFileName(input)).toBe(expected);
  });

  it.each([
    ['/home/t/a b.pdf', 'file:///home/t/a b.pdf'],
    ['file:///already', 'file:///already'],
    ['C:\\Users\\t\\a.pdf', 'file:///C:/Users/t/a.pdf'],
  ])('toFileUri(%j) is %j', (input, expected) => {
    expect(toFileUri(input)).toBe(expected);
  });

  it.each([
    ['file:///home/t/%ED%95%9C%20a.pdf', '/home/t/한 a.pdf'],
    ['file:///C:/Users/t/a.pdf', 'C:/Users/t/a.pdf'],
    ['/plain/100%.pdf', '/plain/100%.pdf'],
  ])('fileUriToPath(%j) is %j', (input, expected) => {
    expect(fileUriToPath(input)).toBe(expected);
  });

  it.each([
    ['a.PDF', 'pdf', ''],
    ['a.pdf.mov', 'video', 'video/quicktime'],
    ['b.WebM', 'video', 'video/webm'],
    ['c.m4v', 'video', 'video/mp4'],
    ['d.docx', null, ''],
    ['noextension', null, ''],
  ] as const)('%s is a %s document', (name, kind, mime) => {
    expect(documentKindOf(name)).toBe(kind);
    if (kind === 'video') expect(videoMimeType(name)).toBe(mime);
  });
});

describe('CollectionFileStore', () => {
  let files: FakeCollectionFiles;
  let store: CollectionFileStore;
  beforeEach(() => {
    files = new FakeCollectionFiles();
    store = new CollectionFileStore(files.fs);
  });

  it('copies a picked file into the collection folder under a sanitised name', async () => {
    files.files.set('/home/t/My Docs/a:b?.pdf', 42);
    const target = await store.copyFileToCollection(
      'file:///home/t/My%20Docs/a%3Ab%3F.pdf',
      'c1',
      'item1',
      '..\\a:b?.pdf',
    );
    expect(target).toBe(`${ROOT}/c1/item1__a_b_.pdf`);
    expect(files.folders.has(`${ROOT}/c1`)).toBe(true);
    expect(files.files.get(target)).toBe(42);
    await expect(store.copyFileToCollection('/missing.pdf', 'c1', 'i', 'x.pdf')).rejects.toThrow('No such file');
  });

  it('tells the archive size, 0 when there is none, and removes files and archive', async () => {
    expect(await store.getCollectionFileSize('c1')).toBe(0);
    files.files.set(`${ROOT}/c1.classpack`, 1234);
    files.files.set(`${ROOT}/c1/i_a.pdf`, 1);
    files.folders.add(`${ROOT}/c1`);
    expect(await store.getCollectionFileSize('c1')).toBe(1234);
    await store.deleteCollectionFiles('c1');
    await store.deleteCollectionPackage('c1');
    expect([...files.files.keys()]).toEqual([]);
  });
});

describe('document tabs', () => {
  it('opens a supported file as a file address and asks for the browser; refuses other formats', () => {
    const hub = new DocumentHub();
    const opened = vi.fn();
    const shown = vi.fn();
    hub.onOpenDocumentInTab(opened);
    const stopShowing = hub.onRequestBrowserOpen(shown);
    expect(openFileInBrowserTab('/home/t/a.pdf', 'a.pdf', hub)).toEqual({ ok: true });
    expect(opened).toHaveBeenCalledWith({ uri: 'file:///home/t/a.pdf', fileName: 'a.pdf' });
    expect(openFileInBrowserTab('/home/t/a.docx', 'a.docx', hub)).toEqual({
      ok: false,
      reason: '지원되지 않는 파일 형식 (PDF / mp4 / mov / m4v / webm 만 가능)',
    });
    expect(opened).toHaveBeenCalledTimes(1);
    stopShowing();
    const urls = vi.fn();
    hub.onOpenUrlInTab(urls);
    hub.openUrlInTab('https://a.example', 'A');
    expect(urls).toHaveBeenCalledWith({ url: 'https://a.example', name: 'A' });
    expect(shown).toHaveBeenCalledTimes(1);
  });

  it('reports a listener failure as the reason', () => {
    const hub = new DocumentHub();
    hub.onRequestBrowserOpen(() => {});
    vi.spyOn(hub, 'openDocumentInTab').mockImplementation(() => {
      throw new Error('no browser');
    });
    expect(openFileInBrowserTab('/a.mp4', 'a.mp4', hub)).toEqual({ ok: false, reason: 'no browser' });
  });
});
