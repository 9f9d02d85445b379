// The stopwatch window's page: shows the main window's stopwatch and sends the presses back. It changes only when
// the manager pushes a state.
import { clockText, dragByHeader, type PageBridge } from '../pageBridge';

interface PushedStopwatchState {
  elapsedTime?: number;
  isRunning?: boolean;
  isPaused?: boolean;
}

const RADIUS = 78;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;
const ARC = CIRCUMFERENCE / 6;
const DEGREES_PER_SECOND = 12;
const HIDDEN_FIRST_MS = 200;

export function mountStopwatchPage(doc: Document, bridge: PageBridge | null): void {
  const root = doc.getElementById('root')!;
  root.innerHTML = `
    <div class="card">
      <div class="header"><span class="title">스톱워치</span><button class="close" aria-label="닫기">×</button></div>
      <div class="display">
        <svg class="ring" viewBox="0 0 200 200">
          <circle class="ring-back" cx="100" cy="100" r="${RADIUS}"/>
          <circle class="arc" cx="100" cy="100" r="${RADIUS}" stroke-dasharray="${ARC} ${CIRCUMFERENCE - ARC}"/>
        </svg>
        <div class="time">00:00</div>
      </div>
      <div class="buttons"></div>
    </div>`;
  const $ = <T extends Element>(selector: string) => root.querySelector(selector) as T;
  const time = $<HTMLElement>('.time');
  const arc = $<SVGCircleElement>('.arc');
  const buttons = $<HTMLElement>('.buttons');
  let state: Required<PushedStopwatchState> = { elapsedTime: 0, isRunning: false, isPaused: false };

  function send(action: string): void {
    bridge
      ?.emit('stopwatch:action', action)
      .catch((error) => console.warn('[Stopwatch] Failed to emit action:', error));
  }

  function button(text: string, kind: string, action: string): HTMLButtonElement {
    const b = doc.createElement('button');
    b.className = `btn ${kind}`;
    b.textContent = text;
    b.addEventListener('click', () => send(action));
    return b;
  }

  const screen = () => (state.isRunning ? (state.isPaused ? 'PAUSED' : 'RUNNING') : 'READY');

  function render(): void {
    const current = screen();
    root.dataset.screen = current;
    const shown = clockText(state.elapsedTime);
    time.textContent = shown.text;
    time.classList.toggle('long', shown.long);
    const hidden = current === 'READY' || state.elapsedTime < HIDDEN_FIRST_MS;
    arc.style.display = hidden ? 'none' : '';
    arc.style.opacity = current === 'PAUSED' ? '0.3' : '1';
    arc.setAttribute('transform', `rotate(${((state.elapsedTime / 1000) * DEGREES_PER_SECOND) % 360} 100 100)`);
    if (current === 'READY') buttons.replaceChildren(button('시작', 'primary', 'start'));
    if (current === 'RUNNING') {
      buttons.replaceChildren(button('재설정', 'secondary', 'reset'), button('일시 중지', 'primary', 'pause'));
    }
    if (current === 'PAUSED') buttons.replaceChildren(button('다시 시작', 'primary', 'resume'));
  }

  const apply = (pushed: PushedStopwatchState | null) => {
    state = {
      elapsedTime: Number(pushed?.elapsedTime ?? 0),
      isRunning: pushed?.isRunning === true,
      isPaused: pushed?.isPaused === true,
    };
    render();
  };

  $<HTMLElement>('.close').addEventListener('click', () => send('close'));
  dragByHeader($<HTMLElement>('.header'), bridge);
  if (bridge) {
    // Once it listens, the page asks for the state: the manager's first push may have come before it loaded.
    void Promise.all(
      ['stopwatch:init', 'stopwatch:stateUpdate'].map((event) =>
        bridge
          .listen<PushedStopwatchState>(event, apply)
          .catch((error) => console.warn(`[Stopwatch] Failed to listen to ${event}:`, error)),
      ),
    ).then(() => send('sync'));
  }
  render();
}
