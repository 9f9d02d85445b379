// The page's side of the class launchers: the overlay managers' globals, the tools' globals and the main window.
import { orvelGlobal } from '../../orvel/shell';
import type { CircleMenuPort, FloatingBarPort, MainWindowPort, ToggleTool } from './classLaunchers';

type Unlisten = () => void;

// A tool whose window can be seen: the timer and the stopwatch.
export interface VisibleTool extends ToggleTool {
  isOpen(): boolean;
  addVisibilityListener(fn: (visible: boolean) => void): Unlisten;
}

interface PageGlobals {
  circleMenu?: CircleMenuPort;
  floatingBar?: FloatingBarPort;
  timer?: VisibleTool;
  stopwatch?: VisibleTool;
  drawingControl?: ToggleTool & { isOpenSync?(): boolean };
}

const globals = () => window as unknown as PageGlobals;

export const pageTools = {
  circleMenu: () => globals().circleMenu ?? null,
  floatingBar: () => globals().floatingBar ?? null,
  timer: () => globals().timer ?? null,
  stopwatch: () => globals().stopwatch ?? null,
  drawing: () => globals().drawingControl ?? null,
  isDrawingVisible: () => globals().drawingControl?.isOpenSync?.() === true,
};

const mainWindow = () => orvelGlobal()?.window.getCurrentWindow() ?? null;

async function listenMain(events: string[], fn: () => void): Promise<Unlisten> {
  const main = mainWindow();
  if (!main) return () => undefined;
  const offs = await Promise.all(events.map((event) => main.listen(event, () => fn())));
  return () => offs.forEach((off) => off());
}

export const pageMainWindow: MainWindowPort = {
  isMinimized: async () => (await mainWindow()?.isMinimized()) === true,
  restore: async () => {
    const main = mainWindow();
    if (!main) return;
    await main.unminimize();
    await main.show();
    await main.setFocus();
  },
  onFocusChanged: (fn) => listenMain(['orvel://focus', 'orvel://blur'], fn),
  onResized: (fn) => listenMain(['orvel://resized'], fn),
};
