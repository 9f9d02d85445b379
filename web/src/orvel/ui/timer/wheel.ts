// A wrapping wheel picker: 40 px rows, three visible, the middle one chosen. It is dragged (mouse or touch), flung
// with momentum or turned with the mouse wheel, and reports a value only once it has snapped onto a row.
import type { PageClock } from '../pageBridge';
import { two } from '../pageBridge';

const ROW = 40;
const PAD = 3;
const FLING_MIN = 2;
const FRICTION = 0.95;
const STOP_SPEED = 0.5;
const WHEEL_FACTOR = 0.3;
const WHEEL_SETTLE_MS = 100;
const SNAP_MS = 200;

export interface Wheel {
  readonly element: HTMLElement;
  value(): number;
  set(value: number): void;
}

export function createWheel(
  doc: Document,
  count: number,
  label: string,
  initial: number,
  clock: PageClock,
  onChange: (value: number) => void,
): Wheel {
  const element = doc.createElement('div');
  element.className = 'wheel';
  const viewport = doc.createElement('div');
  viewport.className = 'wheel-viewport';
  const track = doc.createElement('div');
  track.className = 'wheel-track';
  const rows: HTMLElement[] = [];
  for (let i = -PAD; i < count + PAD; i += 1) {
    const row = doc.createElement('div');
    row.className = 'wheel-item';
    row.textContent = two(((i % count) + count) % count);
    rows.push(row);
    track.append(row);
  }
  const caption = doc.createElement('div');
  caption.className = 'wheel-label';
  caption.textContent = label;
  viewport.append(track);
  element.append(viewport, caption);

  const range = count * ROW;
  let offset = initial * ROW;
  let reported = initial;
  let generation = 0; // a newer gesture stops an older animation
  let wheelTimer: number | null = null;

  const wrap = (value: number) => ((value % range) + range) % range;
  const current = () => ((Math.round(offset / ROW) % count) + count) % count;

  function render(): void {
    track.style.transform = `translateY(${ROW - (offset + PAD * ROW)}px)`;
    const middle = Math.round(offset / ROW) + PAD;
    rows.forEach((row, i) => {
      row.classList.toggle('selected', i === middle);
      row.classList.toggle('adjacent', Math.abs(i - middle) === 1);
    });
  }

  function move(by: number): void {
    offset = wrap(offset + by);
    render();
  }

  function snap(): void {
    const mine = ++generation;
    const from = offset;
    const to = Math.round(offset / ROW) * ROW;
    const started = clock.now();
    const step = () => {
      if (mine !== generation) return;
      const t = Math.min(1, (clock.now() - started) / SNAP_MS);
      offset = from + (to - from) * (1 - (1 - t) ** 3);
      if (t < 1) {
        render();
        clock.frame(step);
        return;
      }
      offset = wrap(to);
      render();
      const value = current();
      if (value !== reported) {
        reported = value;
        onChange(value);
      }
    };
    clock.frame(step);
  }

  function fling(speed: number): void {
    const mine = ++generation;
    let velocity = speed;
    const step = () => {
      if (mine !== generation) return;
      move(velocity);
      velocity *= FRICTION;
      if (Math.abs(velocity) <= STOP_SPEED) snap();
      else clock.frame(step);
    };
    clock.frame(step);
  }

  let lastY: number | null = null;
  let speed = 0;
  const press = (y: number) => {
    generation += 1;
    lastY = y;
    speed = 0;
  };
  const drag = (y: number) => {
    if (lastY === null) return;
    const delta = lastY - y;
    lastY = y;
    speed = delta;
    move(delta);
  };
  const release = () => {
    if (lastY === null) return;
    lastY = null;
    if (Math.abs(speed) > FLING_MIN) fling(speed);
    else snap();
  };

  viewport.addEventListener('mousedown', (e) => {
    e.preventDefault();
    press(e.clientY);
  });
  doc.addEventListener('mousemove', (e) => drag(e.clientY));
  doc.addEventListener('mouseup', release);
  viewport.addEventListener('touchstart', (e) => press(e.touches[0]?.clientY ?? 0), { passive: true });
  viewport.addEventListener('touchmove', (e) => drag(e.touches[0]?.clientY ?? 0), { passive: true });
  viewport.addEventListener('touchend', release);
  viewport.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      generation += 1;
      move(e.deltaY * WHEEL_FACTOR);
      if (wheelTimer !== null) clock.clearTimeout(wheelTimer);
      wheelTimer = clock.setTimeout(() => {
        wheelTimer = null;
        snap();
      }, WHEEL_SETTLE_MS);
    },
    { passive: false },
  );

  render();
  return {
    element,
    value: () => reported,
    set(value: number) {
      generation += 1;
      reported = ((value % count) + count) % count;
      offset = reported * ROW;
      render();
    },
  };
}
