// The floating bar: the teacher's class tools while the main window is minimized. A round application button sits in
// the window's bottom-right corner; it opens a speech-bubble menu whose "more" item opens a pop-over. The button
// drags the window (onto the trash to close it). Only the visible parts take clicks: the page reports them as hit
// regions. The page sends the teacher's choices and changes nothing itself.
import type { PageClock } from '../pageBridge';
import type { LauncherShell, MonitorBounds, Point } from '../launcherShell';
import { APP_BUTTON_HTML, boxOf, escapeText } from '../launcherButton';
import { hitRegionsOf } from './hitRegions';

const TAG = '[FloatingBar]';
const DRAG_AFTER_PX = 5;
// The application button's centre from the window's bottom-right corner: 10 px margin plus half its 48 px.
const BUTTON_CENTRE_INSET = 34;
const DEFAULT_SIZE = { width: 1920, height: 1080 };
const ICON_BASE = '/assets/icon/';

const DEFAULT_LABELS = {
  menu: 'Menu',
  browser: 'Browser',
  pause: 'Pause',
  resume: 'Resume',
  share: 'Share',
  shareLauncher: 'Share',
  stopShare: 'Stop',
  groupSettings: 'Groups',
  extra: 'More',
  viewRealtime: 'HD View',
  stopRealtime: 'Stop HD',
  pickStudent: 'Pick',
  studentList: 'Students',
  touchControl: 'Input',
  timer: 'Timer',
  stopwatch: 'Stopwatch',
  drawing: 'Drawing',
  restoreApp: 'Back to App',
};
type Labels = typeof DEFAULT_LABELS;

interface BarState {
  isScreenSharing: boolean;
  isFrozen: boolean;
  hasStudents: boolean;
  hasGroupParticipants: boolean;
  isRealtimeMode: boolean;
  isTimerVisible: boolean;
  isStopwatchVisible: boolean;
  isDrawingVisible: boolean;
}

const THEME_VARIABLES: Record<string, string> = {
  cosmicTeal: '--cosmic-teal',
  glassBorder: '--glass-border',
  warmMoonlight: '--warm-moonlight',
  headerMenuActive: '--header-menu-active',
  cosmicIndigo: '--cosmic-indigo',
  spaceDust: '--space-dust',
  stellarDanger: '--stellar-danger',
};

interface Item {
  key: string;
  label: string;
  icon: string;
  highlighted?: boolean;
  dimmed?: boolean;
}

export interface FloatingBarPage {
  isOpen(): boolean;
  // Renders the current state unless nothing changed; true when it rendered.
  render(): boolean;
}

function itemHtml(item: Item, className: string): string {
  const classes = [className, item.highlighted ? 'highlighted' : '', item.dimmed ? 'dimmed' : '']
    .filter(Boolean)
    .join(' ');
  return (
    `<button type="button" class="${classes}" data-key="${item.key}">` +
    `<span class="icon" style="--icon:url('${ICON_BASE}${item.icon}')"></span>` +
    `<span class="caption">${escapeText(item.label)}</span></button>`
  );
}

export function mountFloatingBarPage(
  doc: Document,
  shellReady: Promise<LauncherShell | null>,
  clock: PageClock,
  view: Window = window,
): FloatingBarPage {
  const root = doc.getElementById('root')!;
  root.innerHTML =
    '<div class="floating-bar"><div class="popover"></div><div class="row"><div class="bubble"></div>' +
    `${APP_BUTTON_HTML}</div></div>`;
  const bar = root.querySelector<HTMLElement>('.floating-bar')!;
  const popover = root.querySelector<HTMLElement>('.popover')!;
  const bubble = root.querySelector<HTMLElement>('.bubble')!;
  const row = root.querySelector<HTMLElement>('.row')!;
  const app = root.querySelector<HTMLElement>('.app')!;
  const logo = root.querySelector<HTMLImageElement>('img')!;
  logo.addEventListener('error', () => app.classList.add('no-logo'));

  let shell: LauncherShell | null = null;
  let isOpen = false;
  let activeSubmenu: string | null = null;
  const state: BarState = {
    isScreenSharing: false,
    isFrozen: false,
    hasStudents: false,
    hasGroupParticipants: false,
    isRealtimeMode: false,
    isTimerVisible: false,
    isStopwatchVisible: false,
    isDrawingVisible: false,
  };
  const LABELS: Labels = { ...DEFAULT_LABELS };
  let lastKey = '';
  let regionRequest = 0;

  const warn = (what: string, error: unknown) => console.warn(`${TAG} ${what}:`, error);
  const send = (event: string, payload: unknown = {}) =>
    shell ? shell.emit(event, payload).catch((error) => warn(`${event} failed`, error)) : Promise.resolve();

  function mainItems(): Item[] {
    const sharing = state.isScreenSharing;
    return [
      { key: 'restoreApp', label: LABELS.restoreApp, icon: '28-restore-app-d.svg' },
      {
        key: 'screenShare',
        label: sharing ? LABELS.stopShare : LABELS.share,
        icon: sharing ? '28-share-stop-d.svg' : '28-teachermonitor.svg',
        highlighted: sharing,
      },
      // Pausing holds the students on the share's last picture; it needs a running share.
      ...(sharing
        ? [
            {
              key: 'pause',
              label: state.isFrozen ? LABELS.resume : LABELS.pause,
              icon: state.isFrozen ? '24-play-d.svg' : '24-pause.svg',
              highlighted: state.isFrozen,
            },
          ]
        : []),
      { key: 'shareLauncher', label: LABELS.shareLauncher, icon: '28-share-launcher.svg' },
      { key: 'extra', label: LABELS.extra, icon: '28-add-d.svg', highlighted: activeSubmenu === 'extra' },
    ];
  }

  function moreItems(): Item[] {
    const noStudents = !state.hasStudents;
    return [
      {
        key: 'realtimeMode',
        label: state.isRealtimeMode ? LABELS.stopRealtime : LABELS.viewRealtime,
        icon: '28-teachermonitor.svg',
        dimmed: noStudents,
        highlighted: state.isRealtimeMode,
      },
      { key: 'studentPicker', label: LABELS.pickStudent, icon: '24-dice-d.svg', dimmed: noStudents },
      { key: 'studentList', label: LABELS.studentList, icon: '24-group-d.svg' },
      { key: 'touchControl', label: LABELS.touchControl, icon: '28-lock-d.svg' },
      { key: 'timer', label: LABELS.timer, icon: '24-timer-d.svg', highlighted: state.isTimerVisible },
      { key: 'stopwatch', label: LABELS.stopwatch, icon: '24-stopwatch-d.svg', highlighted: state.isStopwatchVisible },
      {
        key: 'groupSettings',
        label: LABELS.groupSettings,
        icon: '28-modum-d.svg',
        dimmed: !state.hasGroupParticipants,
      },
      { key: 'drawing', label: LABELS.drawing, icon: '28-notebook-pen-d.svg', highlighted: state.isDrawingVisible },
      { key: 'browser', label: LABELS.browser, icon: '28-browser.svg' },
    ];
  }

  function render(): boolean {
    const key = JSON.stringify({ isOpen, activeSubmenu, state, LABELS });
    if (key === lastKey) return false;
    lastKey = key;
    app.setAttribute('aria-label', LABELS.menu);
    bar.classList.toggle('open', isOpen);
    bubble.innerHTML = mainItems()
      .map((item) => itemHtml(item, 'item'))
      .join('');
    const showPopover = isOpen && activeSubmenu === 'extra';
    popover.classList.toggle('shown', showPopover);
    popover.innerHTML = showPopover
      ? moreItems()
          .map((item) => itemHtml(item, 'more-item'))
          .join('')
      : '';
    requestHitRegions();
    return true;
  }

  async function applyHitRegions(): Promise<void> {
    if (!shell) return;
    const regions = hitRegionsOf(
      {
        button: boxOf(app),
        row: boxOf(row),
        popover: popover.classList.contains('shown') ? boxOf(popover) : null,
        open: isOpen,
      },
      { width: view.innerWidth, height: view.innerHeight },
    );
    try {
      await shell.invoke('floatingbar_set_hit_regions', { label: 'floatingBar', regions });
    } catch (error) {
      warn('Hit regions failed', error);
    }
  }

  // Requests are numbered; only the newest one is applied, on the next frame, after the layout has settled.
  function requestHitRegions(): void {
    const request = ++regionRequest;
    clock.frame(() => {
      if (request === regionRequest) void applyHitRegions();
    });
  }

  function closeMenu(): void {
    isOpen = false;
    activeSubmenu = null;
    render();
  }

  function choose(key: string): void {
    if (key === 'extra') {
      activeSubmenu = activeSubmenu === 'extra' ? null : 'extra';
      render();
      return;
    }
    void send('floatingBar:action', { action: key });
    closeMenu();
  }

  root.addEventListener('click', (event) => {
    const item = event.target instanceof Element ? event.target.closest<HTMLElement>('[data-key]') : null;
    if (item?.dataset.key) choose(item.dataset.key);
  });

  // ---- the application button: a click opens the menu, a drag moves the window

  interface Track {
    press: Point;
    start: Point | null;
    size: { width: number; height: number } | null;
    dragging: boolean;
    overTrash: boolean;
    frameAsked: boolean;
    last: Point | null;
  }
  let track: Track | null = null;

  async function readStart(current: Track): Promise<void> {
    if (!shell) return;
    try {
      const [position, size, scale] = await Promise.all([
        shell.outerPosition(),
        shell.outerSize(),
        shell.scaleFactor(),
      ]);
      current.start = { x: position.x / scale, y: position.y / scale };
      current.size = { width: size.width / scale, height: size.height / scale };
    } catch (error) {
      warn('Reading the window failed', error);
    }
  }

  async function monitorOfStart(start: Point): Promise<MonitorBounds | null> {
    if (!shell) return null;
    try {
      const monitors = await shell.monitors();
      const holding = monitors.find((m) => {
        const width = m.width || DEFAULT_SIZE.width;
        const height = m.height || DEFAULT_SIZE.height;
        return start.x >= m.x && start.x < m.x + width && start.y >= m.y && start.y < m.y + height;
      });
      return holding ?? (await shell.primaryMonitor());
    } catch (error) {
      warn('Reading the monitors failed', error);
      return null;
    }
  }

  function reportCentre(current: Track): void {
    if (current.frameAsked) return;
    current.frameAsked = true;
    clock.frame(() => {
      current.frameAsked = false;
      if (track !== current || !current.dragging || !current.last || !current.size) return;
      void send('floatingBar:checkTrashProximity', {
        cx: current.last.x + current.size.width - BUTTON_CENTRE_INSET,
        cy: current.last.y + current.size.height - BUTTON_CENTRE_INSET,
      });
    });
  }

  function setGlow(on: boolean): void {
    app.classList.toggle('danger', on);
  }

  app.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const current: Track = {
      press: { x: event.screenX, y: event.screenY },
      start: null,
      size: null,
      dragging: false,
      overTrash: false,
      frameAsked: false,
      last: null,
    };
    track = current;
    void readStart(current);
  });

  doc.addEventListener('mousemove', (event) => {
    const current = track;
    if (!current?.start || !shell) return;
    const dx = event.screenX - current.press.x;
    const dy = event.screenY - current.press.y;
    if (!current.dragging) {
      if (Math.abs(dx) <= DRAG_AFTER_PX && Math.abs(dy) <= DRAG_AFTER_PX) return;
      current.dragging = true;
      const start = current.start;
      void monitorOfStart(start).then((monitor) =>
        send('floatingBar:dragStart', {
          monitorInfo: monitor
            ? {
                x: monitor.x,
                y: monitor.y,
                width: monitor.width,
                height: monitor.height,
                scaleFactor: monitor.scaleFactor,
              }
            : null,
        }),
      );
    }
    current.last = { x: current.start.x + dx, y: current.start.y + dy };
    shell.setLogicalPosition(current.last).catch((error) => warn('Move failed', error));
    reportCentre(current);
  });

  function endTrack(current: Track, lostFocus: boolean): void {
    track = null;
    setGlow(false);
    if (!current.dragging) {
      if (lostFocus) return;
      isOpen = !isOpen;
      if (!isOpen) activeSubmenu = null;
      render();
      return;
    }
    if (current.overTrash && !lostFocus) {
      void send('floatingBar:hideTrashImmediately').then(() => send('floatingBar:dropToTrash'));
      return;
    }
    void send('floatingBar:dragEnd');
  }

  doc.addEventListener('mouseup', (event) => {
    if (event.button !== 0 || !track) return;
    endTrack(track, false);
  });

  // ---- start-up: render closed, then listen, apply the first regions and tell the manager the page is there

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
    await on<Partial<BarState> & { labels?: Partial<Labels>; theme?: Record<string, unknown> }>(
      'floatingBar:updateState',
      (pushed) => applyState(pushed ?? {}),
    );
    await on('floatingBar:shown', () => requestHitRegions());
    await on<boolean>('floatingBar:dragOverTrash', (over) => {
      if (!track?.dragging) return;
      track.overTrash = over === true;
      setGlow(track.overTrash);
    });
    try {
      offs.push(
        await shell.onFocusChanged((focused) => {
          if (!focused && track?.dragging) endTrack(track, true);
        }),
      );
    } catch (error) {
      warn('Listening to focus failed', error);
    }
    view.addEventListener('unload', () => offs.splice(0).forEach((off) => off()));
    await applyHitRegions();
    await send('floatingBar:htmlLoaded', { timestamp: Date.now() });
  });

  function applyState(pushed: Partial<BarState> & { labels?: Partial<Labels>; theme?: Record<string, unknown> }) {
    const flag = (value: unknown) => value === true;
    state.isScreenSharing = flag(pushed.isScreenSharing);
    state.isFrozen = state.isScreenSharing && flag(pushed.isFrozen);
    state.hasStudents = flag(pushed.hasStudents);
    state.hasGroupParticipants =
      pushed.hasGroupParticipants === undefined || pushed.hasGroupParticipants === null
        ? state.hasStudents
        : flag(pushed.hasGroupParticipants);
    state.isRealtimeMode = flag(pushed.isRealtimeMode);
    state.isTimerVisible = flag(pushed.isTimerVisible);
    state.isStopwatchVisible = flag(pushed.isStopwatchVisible);
    state.isDrawingVisible = flag(pushed.isDrawingVisible);
    for (const [key, value] of Object.entries(pushed.labels ?? {})) {
      if (Object.hasOwn(DEFAULT_LABELS, key) && typeof value === 'string') LABELS[key as keyof Labels] = value;
    }
    const theme = pushed.theme ?? {};
    const style = doc.documentElement.style;
    for (const [key, variable] of Object.entries(THEME_VARIABLES)) {
      const value = theme[key];
      if (typeof value !== 'string') continue;
      style.setProperty(variable, value);
      if (key === 'cosmicTeal') style.setProperty('--cosmic-teal-e6', `${value}E6`);
    }
    render();
  }

  return { isOpen: () => isOpen, render };
}
