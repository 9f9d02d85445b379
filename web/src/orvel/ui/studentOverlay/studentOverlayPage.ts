// The student overlay: what a student keeps on screen while the class window is minimized. A round application
// button in the window's bottom-right corner opens a speech-bubble menu: back to the class, raise or lower the hand,
// settings. The button also drags the window. Only the visible controls take clicks (hit regions); the rest of the
// transparent window lets them through to the desktop. The page sends the student's choices; the main window keeps
// the real hand state and pushes it back.
import type { PageClock } from '../pageBridge';
import type { LauncherShell, Point } from '../launcherShell';
import { APP_BUTTON_HTML, boxOf, escapeText } from '../launcherButton';
import { hitRegionsOf } from '../floatingBar/hitRegions';

const TAG = '[StudentOverlay]';
const DRAG_AFTER_PX = 5;
const HAND_COOLDOWN_MS = 300;
// The window's logical size and its distance from the monitor's bottom-right corner.
const WINDOW_SIZE = { width: 400, height: 120 };
const CORNER_GAP = { x: 20, y: 60 };
const DEFAULT_MONITOR_SIZE = { width: 1920, height: 1080 };

const DEFAULT_LABELS = {
  menu: 'Menu',
  restoreApp: 'Back to App',
  raiseHand: 'Raise Hand',
  lowerHand: 'Lower Hand',
  settings: 'Settings',
};
type Labels = typeof DEFAULT_LABELS;

const THEME_VARIABLES: Record<string, string> = {
  cosmicTeal: '--cosmic-teal',
  glassBorder: '--glass-border',
  warmMoonlight: '--warm-moonlight',
  headerMenuActive: '--header-menu-active',
  cosmicIndigo: '--cosmic-indigo',
};

type ItemKey = 'restoreApp' | 'handRaise' | 'settings';

/** A monitor as the shell and the main window describe it, in physical pixels; any field may be missing. */
interface RawMonitor {
  position?: Partial<Point> | null;
  size?: { width?: number; height?: number } | null;
  scaleFactor?: number | null;
}

interface Monitor {
  x: number;
  y: number;
  width: number;
  height: number;
  scale: number;
}

export interface StudentOverlayPage {
  isOpen(): boolean;
  isHandRaised(): boolean;
  // Renders the current state unless nothing changed; true when it rendered.
  render(): boolean;
}

const finite = (value: unknown, fallback: number) =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;

// A monitor without position or size counts as 0,0 and 1920 by 1080; a missing scale as 1.
function monitorOf(raw: RawMonitor): Monitor {
  const scale = finite(raw.scaleFactor, 1);
  return {
    x: finite(raw.position?.x, 0),
    y: finite(raw.position?.y, 0),
    width: finite(raw.size?.width, DEFAULT_MONITOR_SIZE.width),
    height: finite(raw.size?.height, DEFAULT_MONITOR_SIZE.height),
    scale: scale > 0 ? scale : 1,
  };
}

const monitorKey = (m: Monitor) => [m.x, m.y, m.width, m.height, m.scale].join(':');

/** The window's logical top-left on a monitor given in physical pixels: its bottom-right corner, inset. */
export function overlayPlacement(raw: RawMonitor): Point {
  const m = monitorOf(raw);
  return {
    x: Math.floor(m.x / m.scale + m.width / m.scale - WINDOW_SIZE.width - CORNER_GAP.x),
    y: Math.floor(m.y / m.scale + m.height / m.scale - WINDOW_SIZE.height - CORNER_GAP.y),
  };
}

export function mountStudentOverlayPage(
  doc: Document,
  shellReady: Promise<LauncherShell | null>,
  clock: PageClock,
  view: Window = window,
): StudentOverlayPage {
  const root = doc.getElementById('root')!;
  root.innerHTML = '<div class="row"><div class="bubble"></div>' + `${APP_BUTTON_HTML}</div>`;
  const row = root.querySelector<HTMLElement>('.row')!;
  const bubble = root.querySelector<HTMLElement>('.bubble')!;
  const app = root.querySelector<HTMLElement>('.app')!;
  const logo = root.querySelector<HTMLImageElement>('img')!;
  logo.addEventListener('error', () => app.classList.add('no-logo'));
  // Nothing is dragged as an image or selected as text.
  doc.addEventListener('dragstart', (event) => event.preventDefault());
  doc.addEventListener('selectstart', (event) => event.preventDefault());

  let shell: LauncherShell | null = null;
  let isOpen = false;
  let isHandRaised = false;
  const LABELS: Labels = { ...DEFAULT_LABELS };
  let lastKey = '';
  let positionedKey: string | null = null;
  let targetMonitor: RawMonitor | null = null;
  let handPressedAt = 0;
  let nonceSequence = 0;
  let regionSequence = 0;

  const warn = (what: string, error: unknown) => console.warn(`${TAG} ${what}:`, error);
  const send = (event: string, payload: unknown = {}) =>
    shell ? shell.emit(event, payload).catch((error) => warn(`${event} failed`, error)) : Promise.resolve();

  function items(): { key: ItemKey; label: string; icon: string; highlighted: boolean }[] {
    return [
      { key: 'restoreApp', label: LABELS.restoreApp, icon: '28-restore-app-d.svg', highlighted: false },
      {
        key: 'handRaise',
        label: isHandRaised ? LABELS.lowerHand : LABELS.raiseHand,
        icon: '28-whiteboard-hand.svg',
        highlighted: isHandRaised,
      },
      { key: 'settings', label: LABELS.settings, icon: '28-setting.svg', highlighted: false },
    ];
  }

  function render(): boolean {
    const key = JSON.stringify({ isOpen, isHandRaised, LABELS });
    if (key === lastKey) return false;
    lastKey = key;
    app.setAttribute('aria-label', LABELS.menu);
    bubble.classList.toggle('open', isOpen);
    bubble.replaceChildren();
    for (const item of items()) {
      const button = doc.createElement('button');
      button.type = 'button';
      button.className = item.highlighted ? 'item highlighted' : 'item';
      button.dataset.key = item.key;
      button.innerHTML =
        `<span class="icon" style="--icon:url('/assets/icon/${item.icon}')"></span>` +
        `<span class="caption">${escapeText(item.label)}</span>`;
      button.addEventListener('click', (event) => {
        event.stopPropagation();
        act(item.key);
      });
      bubble.appendChild(button);
    }
    requestHitRegions();
    return true;
  }

  function act(key: ItemKey): void {
    if (key === 'handRaise') {
      const now = clock.now();
      if (handPressedAt !== 0 && now - handPressedAt < HAND_COOLDOWN_MS) return;
      handPressedAt = now;
      isHandRaised = !isHandRaised;
      nonceSequence += 1;
      void send('studentOverlay:handRaiseToggled', {
        isRaised: isHandRaised,
        nonce: `ov-${Date.now()}-${nonceSequence}`,
      });
    } else if (key === 'settings') {
      void send('studentOverlay:openSettings');
    } else {
      void send('studentOverlay:restoreApp');
    }
    isOpen = false;
    render();
  }

  // ---- hit regions: the button alone when closed, the whole row when open

  async function applyHitRegions(failure = 'Failed to apply hit regions'): Promise<void> {
    if (!shell) return;
    const regions = hitRegionsOf(
      { button: boxOf(app), row: boxOf(row), popover: null, open: isOpen },
      { width: view.innerWidth, height: view.innerHeight },
    );
    try {
      await shell.invoke('floatingbar_set_hit_regions', { label: 'student-overlay', regions });
    } catch (error) {
      warn(failure, error);
    }
  }

  // Requests are numbered; only the newest is applied, on the next frame, once the layout has settled.
  function requestHitRegions(failure?: string): void {
    const request = ++regionSequence;
    clock.frame(() => {
      if (request === regionSequence) void applyHitRegions(failure);
    });
  }

  // ---- placement: the bottom-right corner of the monitor that shows the main window

  async function monitorOfMain(current: LauncherShell): Promise<RawMonitor | null> {
    const monitors =
      ((await current.invoke('plugin:window|available_monitors', {})) as RawMonitor[] | null | undefined) ?? [];
    // Without the main window's bounds the primary monitor takes the overlay.
    const [position, size] = (await Promise.all([
      current.invoke('plugin:window|outer_position', { label: 'main' }),
      current.invoke('plugin:window|outer_size', { label: 'main' }),
    ]).catch(() => [null, null])) as [Point | null, { width: number; height: number } | null];
    if (position && size) {
      const cx = position.x + size.width / 2;
      const cy = position.y + size.height / 2;
      const holding = monitors.find((raw) => {
        const m = monitorOf(raw);
        return cx >= m.x && cx < m.x + m.width && cy >= m.y && cy < m.y + m.height;
      });
      if (holding) return holding;
    }
    return ((await current.invoke('plugin:window|primary_monitor', {})) as RawMonitor | null) ?? null;
  }

  async function place(force: boolean): Promise<void> {
    const current = shell;
    if (!current) return;
    try {
      const raw = targetMonitor ?? (await monitorOfMain(current));
      if (!raw) return;
      const key = monitorKey(monitorOf(raw));
      if (!force && key === positionedKey) return;
      await current.setLogicalPosition(overlayPlacement(raw));
      positionedKey = key;
    } catch (error) {
      warn('Placement failed', error);
    }
  }

  // ---- the application button: a click toggles the menu, a drag moves the window

  interface Drag {
    press: Point;
    start: Point | null;
    moving: boolean;
  }
  let drag: Drag | null = null;

  app.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const current: Drag = { press: { x: event.screenX, y: event.screenY }, start: null, moving: false };
    drag = current;
    const own = shell;
    if (!own) return;
    void Promise.all([own.outerPosition(), own.scaleFactor()])
      .then(([position, scale]) => {
        current.start = { x: Math.round(position.x / scale), y: Math.round(position.y / scale) };
      })
      .catch((error) => warn('Reading the window failed', error));
  });

  doc.addEventListener('mousemove', (event) => {
    const current = drag;
    if (!current) return;
    const dx = event.screenX - current.press.x;
    const dy = event.screenY - current.press.y;
    if (!current.moving && Math.abs(dx) <= DRAG_AFTER_PX && Math.abs(dy) <= DRAG_AFTER_PX) return;
    current.moving = true;
    if (!current.start || !shell) return;
    shell
      .setLogicalPosition({ x: current.start.x + dx, y: current.start.y + dy })
      .catch((error) => warn('Move failed', error));
  });

  doc.addEventListener('mouseup', (event) => {
    if (event.button !== 0 || !drag) return;
    const ended = drag;
    drag = null;
    if (ended.moving) return;
    isOpen = !isOpen;
    render();
  });

  // ---- start-up: render closed, then listen, apply the first regions, place the window and ask for the state

  render();
  void shellReady.then(async (found) => {
    shell = found;
    if (!shell) {
      console.warn(`${TAG} __ORVEL__ not available`);
      return;
    }
    const offs: (() => void)[] = [];
    const on = async <T>(event: string, handler: (payload: T) => void) => {
      try {
        offs.push(await shell!.listen<T>(event, handler));
      } catch (error) {
        warn(`Listening to ${event} failed`, error);
      }
    };
    await on<unknown>('student-overlay:hand-raise-state', (raised) => {
      isHandRaised = Boolean(raised);
      render();
    });
    await on<Record<string, unknown> | null>('student-overlay:update-theme', (theme) => applyTheme(theme ?? {}));
    await on<Record<string, unknown> | null>('student-overlay:update-labels', (labels) => {
      for (const [key, value] of Object.entries(labels ?? {})) {
        if (Object.hasOwn(DEFAULT_LABELS, key) && typeof value === 'string') LABELS[key as keyof Labels] = value;
      }
      render();
    });
    // Showing the window can reset its clip region.
    await on('student-overlay:shown', () => requestHitRegions());
    await on<RawMonitor | null>('student-overlay:target-monitor', (monitor) => {
      if (!monitor || typeof monitor !== 'object') return;
      targetMonitor = monitor;
      void place(false).then(() => requestHitRegions());
    });
    try {
      offs.push(
        await shell.onFocusChanged((focused) => {
          if (focused) void send('studentOverlay:requestInfo');
          // Focus lost in the middle of a drag ends it without a toggle.
          else drag = null;
        }),
      );
    } catch (error) {
      warn('Listening to focus failed', error);
    }
    const onVisible = () => {
      if (doc.visibilityState === 'visible') void send('studentOverlay:requestInfo');
    };
    doc.addEventListener('visibilitychange', onVisible);
    view.addEventListener('unload', () => {
      offs.splice(0).forEach((off) => off());
      doc.removeEventListener('visibilitychange', onVisible);
    });
    // The first regions go on the next frame, before the window is placed; an older request is dropped.
    regionSequence += 1;
    await new Promise<void>((done) =>
      clock.frame(() => void applyHitRegions('Hit regions are not supported').then(done)),
    );
    await place(true);
    await send('studentOverlay:requestInfo');
  });

  function applyTheme(theme: Record<string, unknown>): void {
    const style = doc.documentElement.style;
    for (const [key, variable] of Object.entries(THEME_VARIABLES)) {
      const value = theme[key];
      if (typeof value !== 'string') continue;
      style.setProperty(variable, value);
      if (key === 'cosmicTeal') style.setProperty('--cosmic-teal-e6', `${value}E6`);
    }
  }

  return { isOpen: () => isOpen, isHandRaised: () => isHandRaised, render };
}
