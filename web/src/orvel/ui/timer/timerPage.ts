// The timer window's page: a view of the main window's countdown. It renders what the manager pushes and sends the
// teacher's presses back as actions; the clock itself runs in the main window.
import { clockText, dragByHeader, type PageBridge, type PageClock } from '../pageBridge';
import { createWheel, type Wheel } from './wheel';

type Screen = 'SETTINGS' | 'READY' | 'RUNNING' | 'PAUSED' | 'COMPLETED';

export interface PushedTimerState {
  currentScreen?: string;
  totalTime?: number;
  remainingTime?: number;
  alreadyNotified?: boolean;
}

export interface TimerPageDeps {
  bridge: PageBridge | null;
  clock: PageClock;
  playSound(): void;
}

const SYNC_BLOCK_MS = 5000;
const RING_RADIUS = 78;
const RING_LENGTH = 2 * Math.PI * RING_RADIUS;
const SCREENS: readonly string[] = ['READY', 'RUNNING', 'PAUSED', 'COMPLETED'];

const screenOf = (pushed: string | undefined): Screen =>
  pushed !== undefined && SCREENS.includes(pushed) ? (pushed as Screen) : 'SETTINGS';

const CHECK_ICON =
  '<svg viewBox="0 0 24 24" width="48" height="48" aria-hidden="true"><circle cx="12" cy="12" r="11" fill="#7BCC54"/>' +
  '<path d="M7 12.5l3.2 3.2L17 9" stroke="#fff" stroke-width="2.2" fill="none" stroke-linecap="round"/></svg>';

export function mountTimerPage(doc: Document, deps: TimerPageDeps): void {
  const { bridge, clock } = deps;
  let screen: Screen = 'SETTINGS';
  let totalMs = 600_000;
  let remainingMs = 600_000;
  let completionShown = false;
  let blocked = false;
  let blockTimer: number | null = null;
  const picked = [0, 10, 0];

  const root = doc.getElementById('root')!;
  root.innerHTML = `
    <div class="card">
      <div class="header"><span class="title">타이머</span><button class="close" aria-label="닫기">×</button></div>
      <div class="settings"><div class="wheels"></div></div>
      <div class="display">
        <svg class="ring" viewBox="0 0 200 200">
          <circle class="ring-back" cx="100" cy="100" r="${RING_RADIUS}"/>
          <circle class="ring-fill" cx="100" cy="100" r="${RING_RADIUS}" stroke-dasharray="${RING_LENGTH}"/>
        </svg>
        <div class="time"></div>
      </div>
      <div class="buttons"></div>
    </div>
    <div class="completion" hidden>
      <div class="completion-card">${CHECK_ICON}<div class="completion-title">타이머 완료!</div>
        <div class="completion-text">설정한 시간이 끝났습니다</div><button class="completion-ok">확인</button></div>
    </div>`;
  const $ = <T extends Element>(selector: string) => root.querySelector(selector) as T;
  const settings = $<HTMLElement>('.settings');
  const display = $<HTMLElement>('.display');
  const time = $<HTMLElement>('.time');
  const ringFill = $<SVGCircleElement>('.ring-fill');
  const buttons = $<HTMLElement>('.buttons');
  const completion = $<HTMLElement>('.completion');

  function send(action: string, data: Record<string, unknown> = {}): void {
    if (!bridge) return;
    bridge
      .emit('timer:action', { action, data })
      .catch((error) => console.warn('[Timer] Failed to emit action:', error));
  }

  const pickerTotal = () => picked[0] * 3600 + picked[1] * 60 + picked[2];
  const onPick = (index: number) => (value: number) => {
    picked[index] = value;
    totalMs = pickerTotal() * 1000;
    remainingMs = totalMs;
  };
  const wheels: Wheel[] = [
    createWheel(doc, 24, '시간', picked[0], clock, onPick(0)),
    createWheel(doc, 60, '분', picked[1], clock, onPick(1)),
    createWheel(doc, 60, '초', picked[2], clock, onPick(2)),
  ];
  wheels.forEach((wheel) => $<HTMLElement>('.wheels').append(wheel.element));

  function showTotalInPickers(): void {
    const seconds = Math.floor(totalMs / 1000);
    const values = [Math.floor(seconds / 3600) % 24, Math.floor((seconds % 3600) / 60), seconds % 60];
    values.forEach((value, i) => {
      picked[i] = value;
      wheels[i].set(value);
    });
  }

  function unblock(): void {
    blocked = false;
    if (blockTimer !== null) clock.clearTimeout(blockTimer);
    blockTimer = null;
  }

  function button(text: string, kind: string, action: () => void): HTMLButtonElement {
    const b = doc.createElement('button');
    b.className = `btn ${kind}`;
    b.textContent = text;
    b.addEventListener('click', action);
    return b;
  }

  function primary(): void {
    unblock();
    if (screen === 'SETTINGS') {
      const seconds = pickerTotal();
      if (seconds <= 0) return;
      send('setTime', { time: seconds * 1000 });
      send('start', { duration: seconds * 1000 });
    } else if (screen === 'READY') send('start', { duration: totalMs });
    else if (screen === 'PAUSED') send('resume');
    else if (screen === 'COMPLETED') reset();
  }

  function pause(): void {
    screen = 'PAUSED';
    render();
    send('pause');
  }

  function reset(): void {
    unblock();
    blocked = true;
    blockTimer = clock.setTimeout(() => {
      console.warn('[Timer] Block sync timeout - force unblocking');
      unblock();
    }, SYNC_BLOCK_MS);
    screen = 'SETTINGS';
    remainingMs = totalMs;
    showTotalInPickers();
    closeCompletion();
    render();
    send('reset');
  }

  function render(): void {
    settings.hidden = screen !== 'SETTINGS';
    display.hidden = screen === 'SETTINGS';
    root.dataset.screen = screen;
    const share =
      screen === 'READY' ? 1 : totalMs > 0 ? Math.min(1, Math.max(0, (totalMs - remainingMs) / totalMs)) : 0;
    ringFill.setAttribute('stroke-dashoffset', String(RING_LENGTH * (1 - share)));
    const shown = clockText(remainingMs);
    time.textContent = shown.text;
    time.classList.toggle('long', shown.long);
    const row: HTMLButtonElement[] = [];
    if (screen === 'SETTINGS') row.push(button('시작', 'primary', primary));
    if (screen === 'READY') row.push(button('시작', 'primary highlight', primary));
    if (screen === 'RUNNING') row.push(button('초기화', 'secondary', reset), button('일시 중지', 'primary', pause));
    if (screen === 'PAUSED') row.push(button('초기화', 'secondary', reset), button('다시 시작', 'primary', primary));
    if (screen === 'COMPLETED') row.push(button('새 타이머', 'primary', primary));
    buttons.replaceChildren(...row);
  }

  function openCompletion(): void {
    completion.hidden = false;
  }
  function closeCompletion(): void {
    completion.hidden = true;
  }

  function apply(state: PushedTimerState, fromInit: boolean): void {
    if (blocked) {
      if (state.currentScreen === 'SETUP') unblock();
      return;
    }
    totalMs = Number(state.totalTime ?? totalMs);
    remainingMs = Number(state.remainingTime ?? remainingMs);
    if (state.currentScreen !== 'COMPLETED') completionShown = false;
    screen = screenOf(state.currentScreen);
    if (screen === 'COMPLETED' && !completionShown) {
      completionShown = true;
      if (!(fromInit && state.alreadyNotified)) {
        deps.playSound();
        openCompletion();
      }
    }
    if (screen === 'SETTINGS' && totalMs > 0) showTotalInPickers();
    render();
  }

  $<HTMLElement>('.close').addEventListener('click', () => send('close'));
  dragByHeader($<HTMLElement>('.header'), bridge);
  $<HTMLElement>('.completion-ok').addEventListener('click', closeCompletion);
  completion.addEventListener('click', (e) => {
    if (!(e.target instanceof Element) || !e.target.closest('.completion-card')) closeCompletion();
  });
  doc.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closeCompletion();
  });

  if (bridge) {
    const on = <T>(event: string, fn: (payload: T) => void) =>
      bridge.listen<T>(event, fn).catch((error) => console.warn(`[Timer] Failed to listen to ${event}:`, error));
    // Once it listens, the page asks for the state: the manager's first push may have come before it loaded.
    void Promise.all([
      on<PushedTimerState>('timer:init', (state) => apply(state ?? {}, true)),
      on<PushedTimerState>('timer:stateUpdate', (state) => apply(state ?? {}, false)),
      on('timer:completed', () => apply({ currentScreen: 'COMPLETED', totalTime: totalMs, remainingTime: 0 }, false)),
    ]).then(() => send('sync'));
  }
  render();
}
