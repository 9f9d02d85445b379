// Moving tabs between the windows over fakes: the live move, and the address opened when it fails.
import { describe, expect, test, vi } from 'vitest';
import { moveTabToBrowserWindow, moveTabToMainWindow } from './tabMoves';

const TAB = { id: 'tab-1', url: 'https://a.test/page', title: 'A' };
const PAYLOAD = { id: 'tab-1', url: TAB.url, title: 'A', webviewLabel: 'view-1', nativeMessageChannelRegistered: true };

function fakes() {
  const calls: string[] = [];
  const core = {
    handOverTab: vi.fn(async (id: string, label: string) => (calls.push(`hand ${id} ${label}`), PAYLOAD)),
    closeTab: vi.fn((id: string) => void calls.push(`close ${id}`)),
  };
  const windows = {
    ensureBrowserWindow: vi.fn(async () => (calls.push('ensure'), 'browser-window' as string | null)),
    sendAdoptTabEvent: vi.fn(async () => void calls.push('adopt')),
    focusBrowserWindow: vi.fn(async () => void calls.push('focus')),
    openBrowserWindow: vi.fn(async (url?: string, name?: string) => (calls.push(`open ${url} ${name}`), true)),
  };
  return { calls, core, windows, log: { error: vi.fn() } };
}

describe('moving a tab to the browser window', () => {
  test('live: the window is made, the view handed over, the window told and focused', async () => {
    const { calls, core, windows, log } = fakes();
    await expect(moveTabToBrowserWindow(core, windows, TAB, log)).resolves.toBe(true);
    expect(calls).toEqual(['ensure', 'hand tab-1 browser-window', 'adopt', 'focus']);
  });

  test.each([
    ['no window', (f: ReturnType<typeof fakes>) => f.windows.ensureBrowserWindow.mockResolvedValue(null)],
    ['the hand-over refused', (f: ReturnType<typeof fakes>) => f.core.handOverTab.mockResolvedValue(null as never)],
    [
      'the window throwing',
      (f: ReturnType<typeof fakes>) => f.windows.ensureBrowserWindow.mockRejectedValue(new Error('x')),
    ],
  ])('%s: the window opens with the address and the tab closes here', async (_, breakIt) => {
    const f = fakes();
    breakIt(f);
    await expect(moveTabToBrowserWindow(f.core, f.windows, TAB, f.log)).resolves.toBe(false);
    expect(f.calls.slice(-2)).toEqual(['open https://a.test/page A', 'close tab-1']);
  });
});

describe('moving a tab back to the main window', () => {
  test('the payload goes to the main window, which is shown; a refused hand-over keeps the tab', async () => {
    const { calls, core, log } = fakes();
    const main = {
      emit: vi.fn(async () => void calls.push('emit')),
      showMain: vi.fn(async () => void calls.push('show')),
    };
    await expect(moveTabToMainWindow(core, main, TAB, log)).resolves.toBe(true);
    expect(calls).toEqual(['hand tab-1 main', 'emit', 'show']);
    expect(main.emit).toHaveBeenCalledWith('main-window:adopt-tab', PAYLOAD);

    core.handOverTab.mockResolvedValue(null as never);
    await expect(moveTabToMainWindow(core, main, TAB, log)).resolves.toBe(false);
    expect(log.error).toHaveBeenCalledWith('[BrowserWindow] reparentTab to main failed');
  });
});
