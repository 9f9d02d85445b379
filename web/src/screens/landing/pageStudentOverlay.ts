// The page's side of the student overlay: the main window and the shell's channel through `__ORVEL__`, and the DOM
// events the shell dispatches into this page.
import { orvelGlobal } from '../../orvel/shell';
import type { OverlayChannel, OverlayMainWindow, OverlayMonitor } from './studentOverlay';

type Unlisten = () => void;

const shell = () => {
  const orvel = orvelGlobal();
  if (!orvel) throw new Error('__ORVEL__ not available');
  return orvel;
};

async function listenMain(events: string[], fn: (event: string) => void): Promise<Unlisten> {
  const main = orvelGlobal()?.window.getCurrentWindow();
  if (!main) return () => undefined;
  const offs = await Promise.all(events.map((event) => main.listen(event, () => fn(event))));
  return () => offs.forEach((off) => off());
}

export const pageOverlayMainWindow: OverlayMainWindow = {
  isMinimized: async () => (await orvelGlobal()?.window.getCurrentWindow().isMinimized()) === true,
  monitor: async () => {
    const orvel = shell();
    const label = orvel.window.getCurrentWindow().label;
    return (await orvel.core.invoke<OverlayMonitor | null>('plugin:window|current_monitor', { label })) ?? null;
  },
  onFocusChanged: (fn) => listenMain(['orvel://focus', 'orvel://blur'], (event) => fn(event === 'orvel://focus')),
  onResized: (fn) => listenMain(['orvel://resized'], () => fn()),
  onMoved: (fn) => listenMain(['orvel://moved'], () => fn()),
};

export const pageOverlayChannel: OverlayChannel = {
  invoke: (command, args) => shell().core.invoke(command, args),
  emit: (event, payload) => shell().event.emit(event, payload),
  listen: async (event, fn) => {
    const orvel = orvelGlobal();
    if (!orvel) return () => undefined;
    return orvel.event.listen(event, (e) => fn(e.payload as never));
  },
  onPageEvent: (name, fn) => {
    const handler = (event: Event) => fn((event as CustomEvent).detail);
    window.addEventListener(name, handler);
    return () => window.removeEventListener(name, handler);
  },
};
