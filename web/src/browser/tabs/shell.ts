// What the tab service needs of the desktop shell: child web views of the current window (create with a label,
// address and logical bounds; move, size, focus, close, move into another window, look up by label), command
// invoke and application events. The real one reads the page API the shell injects; tests hand in a fake.
import type { orvelApi } from '../../orvel/api';

export interface ChildViewOptions {
  url: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ChildView {
  readonly label: string;
  // Settles with the shell's created or error notification.
  readonly created: Promise<void>;
  setPosition(x: number, y: number): Promise<void>;
  setSize(width: number, height: number): Promise<void>;
  setFocus(): Promise<void>;
  close(): Promise<void>;
  reparent(windowLabel: string): Promise<void>;
}

export interface BrowserShell {
  createChildView(label: string, options: ChildViewOptions): ChildView;
  childViewByLabel(label: string): Promise<ChildView | null>;
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (payload: T) => void): Promise<() => void>;
  // Keyboard focus back to the owning window and its own page.
  focusOwnPage(): Promise<void>;
}

type PageApi = typeof orvelApi;
type ShellWebview = InstanceType<PageApi['webview']['Webview']>;

function wrap(view: ShellWebview): ChildView {
  return {
    label: view.label,
    created: view.created,
    setPosition: (x, y) => view.setPosition({ type: 'Logical', x, y }),
    setSize: (width, height) => view.setSize({ type: 'Logical', width, height }),
    setFocus: () => view.setFocus(),
    close: () => view.close(),
    reparent: (windowLabel) => view.reparent(windowLabel),
  };
}

// The shell's page API, or null outside the shell or when a part the service needs is missing.
export function loadPageShell(): BrowserShell | null {
  if (typeof window === 'undefined') return null;
  const api = (window as unknown as { __ORVEL__?: Partial<PageApi> }).__ORVEL__;
  const Webview = api?.webview?.Webview;
  const windows = api?.window;
  const invoke = api?.core?.invoke;
  const listen = api?.event?.listen;
  if (!Webview || !windows?.getCurrentWindow || !windows.Window || !invoke || !listen) return null;
  return {
    createChildView: (label, options) => wrap(new Webview(windows.getCurrentWindow(), label, options)),
    childViewByLabel: async (label) => {
      const view = await Webview.getByLabel(label);
      return view ? wrap(view) : null;
    },
    invoke: <T>(command: string, args?: Record<string, unknown>) => invoke<T>(command, args),
    listen: async <T>(event: string, handler: (payload: T) => void) =>
      listen<T>(event, (e: { payload: T }) => handler(e.payload)),
    focusOwnPage: async () => {
      const current = windows.getCurrentWindow();
      await current.setFocus();
      await new Webview(current, current.label).setFocus();
    },
  };
}
