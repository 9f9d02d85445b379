// The circle menu: a round centre button with six tool buttons around it, in a 280 x 320 window the teacher drags
// anywhere on the monitor. At the left or right edge it folds into a half circle; over the trash it closes. The page
// only reports the teacher's choices and moves; the main window's manager acts on them.
//
// Clicks are recognised from press and release (the shell delivers the mouse events while the window moves under
// the pointer), so the browser's own click events are not used.
import type { PageClock } from '../pageBridge';
import type { LauncherShell, MonitorBounds, Point } from '../launcherShell';

const TAG = '[CircleMenu]';
const WIDTH = 280;
const HEIGHT = 320;
const CENTRE = { x: WIDTH / 2, y: HEIGHT / 2 };
const RADIUS = 80;
const EDGE_RADIUS = 110;
// Towards the edge: 140 minus two thirds of the shrunken centre button's 15 px radius.
const EDGE_SHIFT = 130;
const BLEND_MS = 400;
const OPEN_AFTER_MS = 300;
const CLICK_WITHIN_MS = 500;
const SNAP_PX = 3;
const TAP_SLOP_PX = 5;
const PROXIMITY_EVERY_MS = 50;
const STAGGER_IN_MS = 60;
const STAGGER_OUT_MS = 30;
const CLOSE_MS = { escape: 300, trash: 400, other: 300 } as const;

// 0 none, 1 left, 2 right; the numbers up to 8 (top, bottom and the corners) belong to the manager's edge detection,
// and this page neither produces nor folds at them.
const Edge = { None: 0, Left: 1, Right: 2 } as const;
type Edge = (typeof Edge)[keyof typeof Edge];

interface ToolButton {
  type: string;
  tooltip: string;
  colour: string;
  angle: number;
  send: [string, unknown];
  icon: string;
}

const svg = (body: string) =>
  `<svg viewBox="0 0 24 24" width="22" height="22" aria-hidden="true" fill="none" stroke="#fff" stroke-width="2"` +
  ` stroke-linecap="round" stroke-linejoin="round">${body}</svg>`;

const BUTTONS: readonly ToolButton[] = [
  {
    type: 'apps',
    tooltip: '앱 실행',
    colour: '#fbbf24',
    angle: 0,
    send: ['circleMenu:openRemoteModal', { tab: 'app' }],
    icon: svg(
      '<rect x="4" y="4" width="6" height="6" rx="1"/><rect x="14" y="4" width="6" height="6" rx="1"/>' +
        '<rect x="4" y="14" width="6" height="6" rx="1"/><rect x="14" y="14" width="6" height="6" rx="1"/>',
    ),
  },
  {
    type: 'upload',
    tooltip: '파일 전송',
    colour: '#ec4999',
    angle: 60,
    send: ['circleMenu:openFileModal', {}],
    icon: svg('<path d="M12 16V4M7 9l5-5 5 5M5 20h14"/>'),
  },
  {
    type: 'share',
    tooltip: 'URL 공유',
    colour: '#f59e0b',
    angle: 120,
    send: ['circleMenu:openRemoteModal', { tab: 'url' }],
    icon: svg('<path d="M10 14a4 4 0 0 0 6 0l3-3a4 4 0 0 0-6-6l-1 1M14 10a4 4 0 0 0-6 0l-3 3a4 4 0 0 0 6 6l1-1"/>'),
  },
  {
    type: 'timer',
    tooltip: '타이머',
    colour: '#06b6d4',
    angle: 180,
    send: ['circleMenu:action', 'timer'],
    icon: svg('<circle cx="12" cy="13" r="8"/><path d="M12 9v4l2 2M9 2h6"/>'),
  },
  {
    type: 'stopwatch',
    tooltip: '스톱워치',
    colour: '#10b981',
    angle: 240,
    send: ['circleMenu:action', 'stopwatch'],
    icon: svg('<circle cx="12" cy="14" r="7"/><path d="M12 14l3-3M10 2h4M12 2v5"/>'),
  },
  {
    type: 'notebook',
    tooltip: '판서 도구',
    colour: '#6366f1',
    angle: 300,
    send: ['circleMenu:action', 'notebook'],
    icon: svg('<path d="M4 20l4-1 11-11-3-3L5 16l-1 4zM14 6l3 3"/>'),
  },
];

// Half-circle angles, measured clockwise from the right-hand direction, in the buttons' order.
const EDGE_ANGLES: Record<1 | 2, readonly number[]> = {
  [Edge.Left]: [280, 312, 344, 16, 48, 80],
  [Edge.Right]: [100, 132, 164, 196, 228, 260],
};

const rad = (degrees: number) => (degrees * Math.PI) / 180;

// Where each tool button's centre and the centre button sit for one edge position.
function layoutFor(edge: Edge): { buttons: Point[]; centre: Point; centreSize: number } {
  if (edge === Edge.None) {
    return {
      buttons: BUTTONS.map((b) => ({
        x: CENTRE.x + RADIUS * Math.sin(rad(b.angle)),
        y: CENTRE.y - RADIUS * Math.cos(rad(b.angle)),
      })),
      centre: CENTRE,
      centreSize: 60,
    };
  }
  const pivot = { x: CENTRE.x + (edge === Edge.Left ? -EDGE_SHIFT : EDGE_SHIFT), y: CENTRE.y };
  return {
    buttons: EDGE_ANGLES[edge].map((angle) => ({
      x: pivot.x + EDGE_RADIUS * Math.cos(rad(angle)),
      y: pivot.y + EDGE_RADIUS * Math.sin(rad(angle)),
    })),
    centre: pivot,
    centreSize: 30,
  };
}

const easeInOutCubic = (t: number) => (t < 0.5 ? 4 * t * t * t : 1 - Math.pow(-2 * t + 2, 3) / 2);
const mix = (a: number, b: number, t: number) => a + (b - a) * t;

export interface CircleMenuPage {
  isOpen(): boolean;
  edge(): number;
}

interface Drag {
  press: Point;
  onCentre: boolean;
  start: Point | null;
  bounds: MonitorBounds | null;
  last: Point | null;
  released: boolean;
  blurred: boolean;
  moved: number;
}

export function mountCircleMenuPage(
  doc: Document,
  shell: LauncherShell | null,
  clock: PageClock,
  view: Window = window,
): CircleMenuPage {
  const root = doc.getElementById('root')!;
  root.innerHTML =
    '<div class="circle-menu"><div class="ring">' +
    BUTTONS.map(
      (b, i) =>
        `<button type="button" class="tool" data-type="${b.type}" data-index="${i}" title="${b.tooltip}"` +
        ` aria-label="${b.tooltip}" style="background:${b.colour}">${b.icon}</button>`,
    ).join('') +
    '</div><button type="button" class="centre" aria-label="메뉴">' +
    '<span class="dots"><i></i><i></i><i></i><i></i></span><span class="plus"></span></button></div>';
  const container = root.querySelector<HTMLElement>('.circle-menu')!;
  const centreButton = root.querySelector<HTMLElement>('.centre')!;
  const tools = [...root.querySelectorAll<HTMLElement>('.tool')];

  let open = false;
  let edge: Edge = Edge.None;
  let blend: { from: ReturnType<typeof layoutFor>; to: ReturnType<typeof layoutFor>; at: number } | null = null;
  let fallbackBounds: MonitorBounds | null = null;
  let pressedTool: { index: number; at: number } | null = null;
  let drag: Drag | null = null;
  let overTrash = false;
  let lastProximity = -Infinity;
  let proximityTimer: number | null = null;
  let closing = false;

  const warn = (what: string, error: unknown) => console.warn(`${TAG} ${what}:`, error);
  const send = (event: string, payload: unknown = {}) => {
    if (!shell) return Promise.resolve();
    return shell.emit(event, payload).catch((error) => warn(`${event} failed`, error));
  };

  function place(layout: ReturnType<typeof layoutFor>): void {
    layout.buttons.forEach((p, i) => {
      tools[i].style.left = `${p.x}px`;
      tools[i].style.top = `${p.y}px`;
    });
    centreButton.style.left = `${layout.centre.x}px`;
    centreButton.style.top = `${layout.centre.y}px`;
    centreButton.style.width = `${layout.centreSize}px`;
    centreButton.style.height = `${layout.centreSize}px`;
  }

  function blendStep(): void {
    if (!blend) return;
    const t = Math.min(1, (clock.now() - blend.at) / BLEND_MS);
    const k = easeInOutCubic(t);
    const { from, to } = blend;
    place({
      buttons: from.buttons.map((p, i) => ({ x: mix(p.x, to.buttons[i].x, k), y: mix(p.y, to.buttons[i].y, k) })),
      centre: { x: mix(from.centre.x, to.centre.x, k), y: mix(from.centre.y, to.centre.y, k) },
      centreSize: mix(from.centreSize, to.centreSize, k),
    });
    if (t >= 1) blend = null;
    else clock.frame(blendStep);
  }

  // A new edge position blends the buttons from where they are now into the other layout.
  function setEdge(next: Edge): void {
    if (next === edge) return;
    const from = layoutFor(edge);
    edge = next;
    container.classList.toggle('edge-left', edge === Edge.Left);
    container.classList.toggle('edge-right', edge === Edge.Right);
    container.dataset.edge = String(edge);
    const running = blend !== null;
    blend = { from, to: layoutFor(edge), at: clock.now() };
    if (!running) clock.frame(blendStep);
  }

  function setOpen(next: boolean): void {
    open = next;
    container.classList.toggle('open', open);
    tools.forEach((tool, i) => {
      const delay = open ? i * STAGGER_IN_MS : (tools.length - 1 - i) * STAGGER_OUT_MS;
      tool.style.transitionDelay = `${delay}ms`;
      tool.classList.toggle('visible', open);
    });
  }

  function close(kind: keyof typeof CLOSE_MS): void {
    if (closing) return;
    closing = true;
    setOpen(false);
    container.classList.add(kind === 'trash' ? 'closing-trash' : 'closing');
    clock.setTimeout(() => {
      void (async () => {
        if (kind === 'trash') {
          await send('circleMenu:dropToTrash');
          return;
        }
        await send(kind === 'escape' ? 'circleMenu:savePositionAndClose' : 'circleMenu:closed');
        await shell?.destroy().catch((error) => warn('Destroy failed', error));
      })();
    }, CLOSE_MS[kind]);
  }

  function reportProximity(): void {
    const at = clock.now();
    if (at - lastProximity >= PROXIMITY_EVERY_MS) {
      lastProximity = at;
      if (drag?.last) void send('circleMenu:checkTrashProximity', { ...drag.last });
      return;
    }
    if (proximityTimer !== null) return;
    proximityTimer = clock.setTimeout(
      () => {
        proximityTimer = null;
        if (drag) reportProximity();
      },
      lastProximity + PROXIMITY_EVERY_MS - at,
    );
  }

  // The window's logical position and the monitor to stay on: the one holding the window's centre.
  async function startDrag(current: Drag): Promise<void> {
    if (!shell) return;
    try {
      const [physical, monitors, ownScale] = await Promise.all([
        shell.outerPosition(),
        shell.monitors().catch(() => [] as MonitorBounds[]),
        shell.scaleFactor(),
      ]);
      const holding = monitors.find((m) => {
        const s = m.scaleFactor;
        const cx = physical.x + (WIDTH / 2) * s;
        const cy = physical.y + (HEIGHT / 2) * s;
        return cx >= m.x * s && cx < (m.x + m.width) * s && cy >= m.y * s && cy < (m.y + m.height) * s;
      });
      const scale = holding?.scaleFactor ?? ownScale;
      current.start = { x: physical.x / scale, y: physical.y / scale };
      current.bounds = holding ?? fallbackBounds;
    } catch (error) {
      warn('Drag start failed', error);
    }
    if (drag !== current) return;
    container.classList.add('dragging');
    await send('circleMenu:dragStart');
    if (current.released) endDrag(current);
  }

  function moveDrag(current: Drag, pointer: Point): void {
    const dx = pointer.x - current.press.x;
    const dy = pointer.y - current.press.y;
    current.moved = Math.max(current.moved, Math.hypot(dx, dy));
    if (!current.start || !shell) return;
    let x = current.start.x + dx;
    let y = current.start.y + dy;
    let next: Edge = Edge.None;
    const b = current.bounds;
    if (b) {
      const minX = b.x;
      const maxX = b.x + b.width - WIDTH;
      x = Math.min(Math.max(x, minX), maxX);
      y = Math.min(Math.max(y, b.y), b.y + b.height - HEIGHT);
      if (x - minX <= SNAP_PX) {
        x = minX;
        next = Edge.Left;
      } else if (maxX - x <= SNAP_PX) {
        x = maxX;
        next = Edge.Right;
      }
    }
    current.last = { x, y };
    shell.setLogicalPosition({ x, y }).catch((error) => warn('Move failed', error));
    setEdge(next);
    reportProximity();
  }

  function endDrag(current: Drag): void {
    if (drag !== current) return;
    drag = null;
    container.classList.remove('dragging');
    if (proximityTimer !== null) clock.clearTimeout(proximityTimer);
    proximityTimer = null;
    if (overTrash) {
      overTrash = false;
      container.classList.remove('over-trash');
      void send('circleMenu:hideTrashImmediately');
      close('trash');
      return;
    }
    void send('circleMenu:dragEnd', { edgePosition: edge });
    if (current.onCentre && current.moved <= TAP_SLOP_PX) setOpen(!open);
  }

  const pointerOf = (event: MouseEvent): Point => ({ x: event.screenX, y: event.screenY });

  doc.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || closing) return;
    const target = event.target instanceof Element ? event.target : null;
    const tool = target?.closest<HTMLElement>('.tool');
    if (tool && open) {
      pressedTool = { index: Number(tool.dataset.index), at: clock.now() };
      return;
    }
    const current: Drag = {
      press: pointerOf(event),
      onCentre: !!target?.closest('.centre'),
      start: null,
      bounds: null,
      last: null,
      released: false,
      blurred: false,
      moved: 0,
    };
    drag = current;
    overTrash = false;
    void startDrag(current);
  });

  doc.addEventListener('mousemove', (event) => {
    if (drag && !drag.released) moveDrag(drag, pointerOf(event));
  });

  doc.addEventListener('mouseup', (event) => {
    if (event.button !== 0) return;
    if (pressedTool) {
      const { index, at } = pressedTool;
      pressedTool = null;
      if (clock.now() - at <= CLICK_WITHIN_MS) {
        const [name, payload] = BUTTONS[index].send;
        void send(name, payload);
      }
      return;
    }
    if (!drag) return;
    drag.released = true;
    // A release before the drag has finished starting ends it once the start is through.
    if (drag.start || !shell) endDrag(drag);
  });

  doc.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    close('escape');
  });
  doc.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') close('escape');
  });

  place(layoutFor(Edge.None));
  setOpen(false);
  clock.setTimeout(() => {
    if (!closing) setOpen(true);
  }, OPEN_AFTER_MS);

  if (shell) {
    const offs: (() => void)[] = [];
    const keep = (p: Promise<() => void>) => p.then((off) => offs.push(off)).catch((e) => warn('Listen failed', e));
    void keep(
      shell.listen<Partial<MonitorBounds>>('circleMenu:startMonitor', (m) => {
        if (m && [m.x, m.y, m.width, m.height].every(Number.isFinite)) {
          fallbackBounds = { x: m.x!, y: m.y!, width: m.width!, height: m.height!, scaleFactor: m.scaleFactor ?? 1 };
        }
      }),
    );
    void keep(
      shell.listen<{ edgePosition?: number }>('circleMenu:edgeUpdate', (p) => {
        const value = p?.edgePosition;
        setEdge(value === Edge.Left || value === Edge.Right ? value : Edge.None);
      }),
    );
    void keep(
      shell.listen<boolean>('circleMenu:dragOverTrash', (over) => {
        overTrash = over === true && drag !== null;
        container.classList.toggle('over-trash', overTrash);
      }),
    );
    // Focus that comes back after it went during a drag means a release the page never saw. The focus a press on
    // an unfocused window brings is not such a case.
    void keep(
      shell.onFocusChanged((focused) => {
        if (!drag) return;
        if (!focused) {
          drag.blurred = true;
          return;
        }
        if (!drag.blurred) return;
        drag = null;
        overTrash = false;
        container.classList.remove('dragging', 'over-trash');
      }),
    );
    view.addEventListener('unload', () => offs.splice(0).forEach((off) => off()));
  }

  return { isOpen: () => open, edge: () => edge };
}
