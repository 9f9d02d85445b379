// The main window's browser layer over a fake tab service, stores and file picker.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import { DocumentHub } from '../../browser/collections/documentHub';
import type { LocalFavorite } from '../../browser/collections/types';
import { CollectionFileStore } from '../../browser/collections/collectionFileStore';
import { LocalCollectionService } from '../../browser/collections/localCollectionService';
import { FakeCollectionFiles, sharedStorageWindows } from '../../testing/collectionFakes';
import { FakeTabService } from '../../testing/fakeTabService';
import { FakeTimers } from '../../testing/fakeTimers';
import { MemoryKeyValueStore } from '../../testing/memoryKeyValueStore';
import { blendedBorder, colorSchemeFor, listedBookmarks } from './browserLooks';
import { AppServicesProvider, type PinPromptProps } from '../appServices/appServices';
import type { BrowserViewDeps } from './browserViewDeps';
import { OrvelBrowserView, type OrvelBrowserViewProps } from './OrvelBrowserView';

const favorite = (id: string, url: string, name = id): LocalFavorite => ({
  id,
  url,
  name,
  faviconUrl: '',
  type: 'normal',
  sortOrder: 0,
  createdAt: 0,
  updatedAt: 0,
  syncStatus: 'local_only',
});

let service: FakeTabService;
let timers: FakeTimers;
let favorites: LocalFavorite[];
let deps: BrowserViewDeps;
const RECT = { left: 0, top: 80, width: 800, height: 600 };

beforeEach(() => {
  service = new FakeTabService();
  timers = new FakeTimers();
  favorites = [];
  const files = new FakeCollectionFiles();
  const [main] = sharedStorageWindows(1, () => 1_000);
  const store = new CollectionFileStore(files.fs);
  deps = {
    service,
    timers,
    favorites: {
      getAllFavorites: async () => favorites,
      addFavorite: async (input) => {
        const added = favorite(`f${favorites.length}`, input.url, input.name);
        favorites = [...favorites, added];
        return added;
      },
      deleteFavorite: async (id) => {
        favorites = favorites.filter((f) => f.id !== id);
        return true;
      },
    },
    collections: new LocalCollectionService({ ...main!.deps, files: store }),
    files: store,
    hub: new DocumentHub(),
    pickFile: async () => '/home/t/notes.txt',
    openFile: () => ({ ok: false, reason: 'unsupported' }),
    vault: { restoreSessionPin: vi.fn(async () => true), syncWithServer: vi.fn(async () => true) },
    isSignedIn: () => true,
    confirm: vi.fn(),
    log: { log: vi.fn(), warn: vi.fn(), error: vi.fn() },
  };
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(
    () => ({ ...RECT, x: RECT.left, y: RECT.top, right: 800, bottom: 680, toJSON: () => ({}) }) as DOMRect,
  );
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

// A stand-in for the application's PIN dialog: shows its mode and error and answers with a fixed PIN.
function StubPinPrompt({ mode, error, onSubmit, onCancel }: PinPromptProps) {
  return (
    <div data-testid="pin-prompt" data-mode={mode}>
      {error}
      <button onClick={() => onSubmit('123456')}>submit</button>
      <button onClick={onCancel}>cancel</button>
    </div>
  );
}

function show(props: Partial<OrvelBrowserViewProps> = {}) {
  const onClose = vi.fn();
  const base: OrvelBrowserViewProps = { visible: true, onClose, onMinimize: vi.fn(), isHost: true, deps, ...props };
  const services = { PinPrompt: StubPinPrompt } as never;
  const view = render(<OrvelBrowserView {...base} />, {
    wrapper: ({ children }) => (
      <AppServicesProvider services={services}>
        <HalvThemeProvider store={new MemoryKeyValueStore()}>{children}</HalvThemeProvider>
      </AppServicesProvider>
    ),
  });
  const rerender = (more: Partial<OrvelBrowserViewProps>) => view.rerender(<OrvelBrowserView {...base} {...more} />);
  return { onClose, rerender };
}

const settle = async (ms = 0) => {
  await act(async () => {
    timers.advance(ms);
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
};

// Types an address into the active tab and lets the service open and announce it.
async function browse(url: string) {
  const address = screen.getByTestId('browser-address');
  fireEvent.change(address, { target: { value: url } });
  fireEvent.submit(address.closest('form')!);
  await settle(100);
  const id = service.opened.at(-1)!.id;
  act(() => service.emit('navigation', id, url));
  return id;
}

describe('looks', () => {
  test('colour scheme by palette and the pre-blended tab corner', () => {
    expect(['figma', 'daylight', 'cloud', 'forest'].map((p) => colorSchemeFor(p as never))).toEqual(
      Array(4).fill('light'),
    );
    expect(['halv', 'sunset', 'midnight'].map((p) => colorSchemeFor(p as never))).toEqual(Array(3).fill('dark'));
    // 96/255 of white over 159/255 of black.
    expect(blendedBorder('#FFFFFF', '#000000')).toBe('#606060');
    expect(blendedBorder('#242424', '#F5F5F5')).toBe('#a6a6a6');
    expect(blendedBorder('rgba(1,2,3,1)', '#000000')).toBe('rgba(1,2,3,1)60');
  });

  test('a bookmark on a quick-link host is listed once, as the quick link', () => {
    const listed = listedBookmarks([
      favorite('a', 'https://www.youtube.com/watch?v=1'),
      favorite('b', 'https://github.com/org'),
      favorite('c', 'https://school.test/'),
    ]);
    expect(listed.map((f) => f.id)).toEqual(['c']);
  });
});

describe('browser layer', () => {
  test('a blank active tab takes the keyboard focus; the vault wakes for a signed-in user', async () => {
    show();
    await settle();
    expect(document.activeElement).toBe(screen.getByTestId('browser-address'));
    expect(deps.vault.restoreSessionPin).toHaveBeenCalled();
    expect(deps.vault.syncWithServer).toHaveBeenCalled();
    expect(service.callsOf('scheme')).toEqual(['scheme light']);
  });

  test('the save dialog hides the page view and closing it shows the view again', async () => {
    show();
    await settle();
    const id = await browse('https://a.test/');
    service.calls = [];
    fireEvent.click(screen.getByTestId('browser-save-content'));
    await settle();
    expect(service.callsOf('hide')).toEqual([`hide ${id}`]);
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'common.close' }));
    await settle();
    expect(service.callsOf('show')).toEqual([`show ${id}`]);
  });

  test('a file the tabs cannot show gives the failure notice over a hidden view', async () => {
    show();
    await settle();
    const id = await browse('https://a.test/');
    service.calls = [];
    fireEvent.click(screen.getByTestId('browser-add-file'));
    await settle();
    expect(screen.getByTestId('browser-file-error').textContent).toContain('파일 열기 실패');
    expect(screen.getByTestId('browser-file-error').textContent).toContain('unsupported');
    expect(service.callsOf('hide')).toEqual([`hide ${id}`]);
  });

  test('minimized with three browser tabs, the chip shows the active title and +2', async () => {
    const { rerender } = show();
    await settle();
    await browse('https://a.test/');
    fireEvent.click(screen.getByTestId('browser-new-tab'));
    fireEvent.click(screen.getByTestId('browser-new-tab'));
    await settle();
    await browse('https://c.test/');
    act(() => service.emit('title', service.opened.at(-1)!.id, 'Page C'));
    rerender({ minimized: true, chipTop: 96 });
    await settle();
    // Below the screen's header, where it covers none of its controls.
    expect(screen.getByTestId('browser-chip').style.top).toBe('96px');
    expect(screen.getByTestId('browser-chip-title').textContent).toBe('Page C');
    expect(screen.getByTestId('browser-chip-count').textContent).toBe('+2');
    expect(screen.queryByTestId('browser-layer')).toBeNull();
    rerender({ visible: false });
    expect(screen.queryByTestId('browser-chip')).toBeNull();
  });

  test('the star bookmarks the page; a long press asks before deleting', async () => {
    show();
    await settle();
    const id = await browse('https://school.test/');
    act(() => service.emit('title', id, 'School'));
    fireEvent.click(screen.getByTestId('browser-star'));
    await settle();
    expect(favorites.map((f) => [f.url, f.name])).toEqual([['https://school.test/', 'School']]);
    expect(screen.getByTestId('browser-star').dataset.bookmarked).toBe('true');
    fireEvent.contextMenu(screen.getByTestId('browser-bookmark'));
    expect(deps.confirm).toHaveBeenCalledWith('북마크 삭제', "'School' 북마크를 삭제할까요?", [
      { text: '취소', style: 'cancel' },
      expect.objectContaining({ text: '삭제', style: 'destructive' }),
    ]);
  });

  test('the PIN is asked in the application’s dialog over the hidden page; its answer reaches the vault', async () => {
    const vault = {
      getCredentialForUrl: async () => null,
      saveActionBasedCredential: vi.fn(async () => true),
      isPinSet: async () => false,
      isSessionUnlocked: () => false,
      getSessionPin: () => null,
      setPin: vi.fn(async () => true),
      verifyPin: async () => ({ success: false }),
      decryptActionSession: async () => null,
      lockSession: async () => undefined,
    };
    deps = { ...deps, signIn: { service, vault } };
    show();
    await settle();
    const id = await browse('https://school.test/login');
    const source = 'https://school.test/login';
    const session = {
      schemaVersion: 2,
      domain: 'school.test',
      actions: [
        { type: 'input', value: 'kim', valueType: 'text' },
        { type: 'input', value: 'pw', valueType: 'password' },
      ],
    };
    await act(async () => service.emit('autoLogin', id, { type: '__ACTION_RECORDING_COMPLETE__', session, source }));
    expect(service.callsOf('toast')).toEqual([`toast ${id} save school.test 입력 및 선택 동작`]);
    service.calls = [];
    await act(async () =>
      service.emit('autoLogin', id, { type: '__TOAST_ACTION__', action: 'confirm', toastType: 'save', source }),
    );
    await settle();
    expect(screen.getByTestId('pin-prompt').dataset.mode).toBe('setup');
    expect(service.callsOf('hide')).toContain(`hide ${id}`);
    fireEvent.click(screen.getByText('submit'));
    await settle();
    expect(vault.setPin).toHaveBeenCalledWith('123456');
    expect(vault.saveActionBasedCredential).toHaveBeenCalledWith(source, session, null);
    expect(screen.queryByTestId('pin-prompt')).toBeNull();
    expect(service.callsOf('show')).toContain(`show ${id}`);
  });

  test('requests of other screens open documents and addresses in tabs', async () => {
    show();
    await settle();
    act(() => deps.hub.openDocumentInTab('file:///home/t/a.mp4', 'a.mp4'));
    expect(screen.getByTestId('browser-tab-initial-browser-tab').textContent).toContain('a.mp4');
    act(() => deps.hub.openUrlInTab('https://shared.test/', 'Shared'));
    await settle(200);
    expect(service.opened.at(-1)?.url).toBe('https://shared.test/');
  });
});
