import { act, cleanup, fireEvent, render as renderBare, screen, waitFor } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import { MemoryKeyValueStore } from '../../testing/memoryKeyValueStore';
import { CollectionFileStore } from '../../browser/collections/collectionFileStore';
import { LocalCollectionService } from '../../browser/collections/localCollectionService';
import { FakeCollectionFiles, sharedStorageWindows } from '../../testing/collectionFakes';
import type { SaveSourceTab } from '../../browser/collections/saveTabs';
import { DocumentViewer } from './DocumentViewer';
import { SaveToCollectionDialog } from './SaveToCollectionDialog';

const render = (element: ReactElement) =>
  renderBare(element, {
    wrapper: ({ children }) => <HalvThemeProvider store={new MemoryKeyValueStore()}>{children}</HalvThemeProvider>,
  });

const ROOT = '/home/teacher/.local/share/tovanta/collections';
const TABS: SaveSourceTab[] = [
  { kind: 'browser', url: 'https://a.example/', title: 'A', faviconUrl: 'fa' },
  { kind: 'browser', url: 'https://b.example/' },
  { kind: 'document', documentKind: 'pdf', uri: 'file:///home/t/notes.pdf', fileName: 'notes.pdf' },
];

let files: FakeCollectionFiles;
let collections: LocalCollectionService;
let ids: number;

beforeEach(() => {
  ids = 0;
  files = new FakeCollectionFiles();
  files.files.set('/home/t/notes.pdf', 10);
  const [main] = sharedStorageWindows(1, () => 1_000);
  collections = new LocalCollectionService({
    ...main!.deps,
    files: new CollectionFileStore(files.fs),
    newId: () => `c${++ids}`,
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function openDialog(overrides: Partial<Parameters<typeof SaveToCollectionDialog>[0]> = {}) {
  const onSaved = vi.fn();
  const onClose = vi.fn();
  let n = 0;
  render(
    <SaveToCollectionDialog
      open
      tabs={TABS}
      collections={collections}
      files={new CollectionFileStore(files.fs)}
      newId={() => `i${++n}`}
      onSaved={onSaved}
      onClose={onClose}
      {...overrides}
    />,
  );
  return { onSaved, onClose };
}

describe('SaveToCollectionDialog', () => {
  it('creates a collection from the tabs, the document copied into its folder', async () => {
    const { onSaved, onClose } = openDialog();
    expect(await screen.findByText('collection.save.empty')).toBeTruthy();
    fireEvent.click(screen.getByTestId('collection-mode-new'));
    const create = screen.getByTestId('collection-create') as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    fireEvent.change(screen.getByTestId('collection-name'), { target: { value: '  Week 3  ' } });
    fireEvent.click(create);
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const saved = onSaved.mock.calls[0]![0];
    expect(saved.name).toBe('Week 3');
    expect(saved.items).toEqual([
      { kind: 'url', id: 'i1', url: 'https://a.example/', name: 'A', faviconUrl: 'fa', browserType: 'inapp' },
      {
        kind: 'url',
        id: 'i2',
        url: 'https://b.example/',
        name: 'https://b.example/',
        faviconUrl: '',
        browserType: 'inapp',
      },
      { kind: 'pdf', id: 'i3', localPath: `${ROOT}/c1/i3_notes.pdf`, fileName: 'notes.pdf', size: 0 },
    ]);
    expect(files.packages.at(-1)!.sourceFiles).toEqual([[`${ROOT}/c1/i3_notes.pdf`, 'files/i3_notes.pdf']]);
  });

  it('appends to a chosen collection after its own items', async () => {
    await collections.createCollection({
      name: 'Old',
      items: [{ kind: 'url', id: 'x', url: 'u', name: 'u', faviconUrl: '' }],
    });
    const { onSaved } = openDialog({ tabs: TABS.slice(1, 2) });
    expect(await screen.findByText('Old')).toBeTruthy();
    fireEvent.click(screen.getByText('common.add'));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(onSaved.mock.calls[0]![0].items.map((item: { id: string }) => item.id)).toEqual(['x', 'i1']);
  });

  it('shows a failure in the dialog and stays open; cannot be closed while busy', async () => {
    let finishCopy: () => void = () => {};
    files.fs.copyFile = () =>
      new Promise((_resolve, reject) => {
        finishCopy = () => reject(new Error('No such file or directory: /home/t/notes.pdf'));
      });
    const { onClose, onSaved } = openDialog();
    fireEvent.click(screen.getByTestId('collection-mode-new'));
    fireEvent.change(screen.getByTestId('collection-name'), { target: { value: 'x' } });
    fireEvent.click(screen.getByTestId('collection-create'));
    expect(await screen.findByTestId('collection-busy')).toBeTruthy();
    fireEvent.click(screen.getByText('common.close'));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => finishCopy());
    expect((await screen.findByRole('alert')).textContent).toBe('No such file or directory: /home/t/notes.pdf');
    expect(onSaved).not.toHaveBeenCalled();
    expect(screen.queryByTestId('collection-busy')).toBeNull();
  });

  it('shows the creation failure text when the store refuses', async () => {
    vi.spyOn(collections, 'createCollection').mockResolvedValue(null);
    openDialog();
    fireEvent.click(screen.getByTestId('collection-mode-new'));
    fireEvent.change(screen.getByTestId('collection-name'), { target: { value: 'x' } });
    fireEvent.click(screen.getByTestId('collection-create'));
    expect((await screen.findByRole('alert')).textContent).toBe('collection.save.createFailed');
  });
});

describe('DocumentViewer', () => {
  beforeEach(() => {
    URL.createObjectURL = vi.fn(() => 'blob:doc-1');
    URL.revokeObjectURL = vi.fn();
  });

  it('reads a local PDF into a typed blob and releases its address when the file changes', async () => {
    const readFile = vi.fn(async () => new Uint8Array([37, 80, 68, 70]));
    const { rerender, container } = render(
      <DocumentViewer uri="file:///home/t/%ED%95%9C.pdf" fileName="한.pdf" readFile={readFile} />,
    );
    expect(screen.getByTestId('document-spinner')).toBeTruthy();
    await waitFor(() => expect(container.querySelector('iframe')?.getAttribute('src')).toBe('blob:doc-1'));
    expect(readFile).toHaveBeenCalledWith('/home/t/한.pdf');
    const blob = vi.mocked(URL.createObjectURL).mock.calls[0]![0] as Blob;
    expect(blob.type).toBe('application/pdf');
    rerender(<DocumentViewer uri="file:///home/t/clip.mov" fileName="clip.mov" readFile={readFile} />);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:doc-1');
    await waitFor(() => expect(container.querySelector('video')).not.toBeNull());
    expect((vi.mocked(URL.createObjectURL).mock.calls[1]![0] as Blob).type).toBe('video/quicktime');
  });

  it.each([
    ['', 'a.pdf', '파일 경로가 없습니다.'],
    ['file:///a.docx', 'a.docx', '지원하지 않는 형식입니다: a.docx'],
    ['file:///gone.pdf', 'gone.pdf', 'PDF 로드 실패: No such file or directory'],
    ['file:///gone.webm', 'gone.webm', '영상 로드 실패: No such file or directory'],
  ])('%j (%s) shows %j', async (uri, fileName, text) => {
    const readFile = async () => {
      throw new Error('No such file or directory');
    };
    render(<DocumentViewer uri={uri} fileName={fileName} readFile={readFile} />);
    expect((await screen.findByRole('alert')).textContent).toBe(text);
  });

  it('shows a web address directly without reading anything', async () => {
    const readFile = vi.fn();
    const { container } = render(<DocumentViewer uri="https://x.example/a.pdf" fileName="a.pdf" readFile={readFile} />);
    await waitFor(() => expect(container.querySelector('iframe')?.getAttribute('src')).toBe('https://x.example/a.pdf'));
    expect(readFile).not.toHaveBeenCalled();
  });
});
