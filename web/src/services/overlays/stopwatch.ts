// The stopwatch of the main page: like the timer, its clock runs here and outlives its window.
import { ToolWindow, TOOL_HEIGHT, TOOL_WIDTH, type ShowResult } from './toolWindow';
import type { OverlayClock, OverlayHost, Point, Unlisten } from './host';

const TAG = '[OrvelStopwatch]';
const TICK_MS = 100;
const MAX_TICK_GAP_MS = 1000;

export type StopwatchScreen = 'READY' | 'RUNNING' | 'PAUSED';

export interface Lap {
  id: string;
  lapNumber: number;
  time: number;
  elapsed: number;
}

export interface StopwatchState {
  screen: StopwatchScreen;
  elapsedTime: number;
  isRunning: boolean;
  isPaused: boolean;
  isVisible: boolean;
  laps: Lap[];
  position: Point | null;
  size: { width: number; height: number };
  startTime: number;
  pausedTime: number;
}

export interface StopwatchDeps {
  host: OverlayHost;
  clock: OverlayClock;
}

export class StopwatchManager {
  private state: StopwatchState = {
    screen: 'READY',
    elapsedTime: 0,
    isRunning: false,
    isPaused: false,
    isVisible: false,
    laps: [],
    position: null,
    size: { width: TOOL_WIDTH, height: TOOL_HEIGHT },
    startTime: 0,
    pausedTime: 0,
  };
  private ticker: unknown = null;
  private lastTick = 0;
  private readonly window: ToolWindow;
  private readonly stateListeners = new Set<(state: StopwatchState) => void>();

  constructor(private readonly deps: StopwatchDeps) {
    this.window = new ToolWindow(
      {
        label: 'stopwatch',
        title: 'Stopwatch',
        tag: TAG,
        rightOffset: 350,
        onAction: (payload) => this.handleAction(String(payload)),
        initPayload: () => this.getCurrentState(),
        visibilityChanged: (visible) => {
          this.state.isVisible = visible;
          this.state.position = this.window.position();
          if (!visible) this.emit();
        },
      },
      deps.host,
      deps.clock,
    );
  }

  getCurrentState = (): StopwatchState => ({
    ...this.state,
    laps: this.state.laps.map((lap) => ({ ...lap })),
    size: { ...this.state.size },
  });
  isOpen = () => this.window.isOpen();
  show = (): Promise<ShowResult> => this.window.show();
  hide = () => this.window.hide();
  toggle = () => this.window.toggle();
  addVisibilityListener = (listener: (visible: boolean) => void) => this.window.addVisibilityListener(listener);
  moveByDelta = (deltaX: number, deltaY: number) => this.window.moveByDelta(deltaX, deltaY);
  rememberPosition = (position: Point) => this.window.rememberPosition(position);
  onStateUpdate = (listener: (state: StopwatchState) => void): Unlisten => {
    this.stateListeners.add(listener);
    return () => this.stateListeners.delete(listener);
  };

  handleAction(action: string): void {
    switch (action) {
      case 'start':
        return this.start();
      case 'pause':
        return this.pause();
      case 'resume':
        return this.resume();
      case 'stop':
        return this.stop();
      case 'reset':
        return this.reset();
      case 'lap':
      case 'addLap':
        return this.addLap();
      case 'clearLaps':
        return this.clearLaps();
      case 'close':
        void this.hide();
        return;
      case 'sync':
        return this.emit();
      default:
        console.warn(`${TAG} Unknown action:`, action);
    }
  }

  start(): void {
    if (this.state.isRunning && !this.state.isPaused) return;
    if (this.state.isPaused) return this.resume();
    this.run();
  }

  pause(): void {
    if (!this.state.isRunning || this.state.isPaused) return;
    this.stopTicking();
    const now = this.deps.clock.now();
    Object.assign(this.state, {
      elapsedTime: now - this.state.startTime,
      isPaused: true,
      pausedTime: now,
      screen: 'PAUSED',
    });
    this.emit();
  }

  resume(): void {
    if (!this.state.isPaused) return;
    this.run();
  }

  stop(): void {
    this.stopTicking();
    if (this.state.isRunning && !this.state.isPaused) {
      this.state.elapsedTime = this.deps.clock.now() - this.state.startTime;
    }
    Object.assign(this.state, { isRunning: false, isPaused: false, screen: 'PAUSED' });
    this.emit();
  }

  reset(): void {
    this.stopTicking();
    Object.assign(this.state, {
      isRunning: false,
      isPaused: false,
      elapsedTime: 0,
      laps: [],
      startTime: 0,
      pausedTime: 0,
      screen: 'READY',
    });
    this.emit();
  }

  addLap(): void {
    if (!this.state.isRunning || this.state.isPaused) return;
    const now = this.deps.clock.now();
    const time = now - this.state.startTime;
    const previous = this.state.laps[this.state.laps.length - 1];
    this.state.elapsedTime = time;
    this.state.laps.push({
      id: `lap-${now}`,
      lapNumber: this.state.laps.length + 1,
      time,
      elapsed: time - (previous?.time ?? 0),
    });
    this.emit();
  }

  clearLaps(): void {
    this.state.laps = [];
    this.emit();
  }

  private run(): void {
    this.stopTicking();
    const now = this.deps.clock.now();
    Object.assign(this.state, {
      startTime: now - this.state.elapsedTime,
      isRunning: true,
      isPaused: false,
      screen: 'RUNNING',
    });
    this.lastTick = now;
    this.emit();
    this.ticker = this.deps.clock.setInterval(() => this.tick(), TICK_MS);
  }

  private tick(): void {
    const now = this.deps.clock.now();
    const gap = now - this.lastTick;
    this.lastTick = now;
    if (gap > MAX_TICK_GAP_MS || gap < 0) {
      console.warn(`${TAG} System clock change detected, adjusting...`);
      return;
    }
    const elapsed = now - this.state.startTime;
    if (elapsed === this.state.elapsedTime) return;
    this.state.elapsedTime = elapsed;
    this.emit();
  }

  private stopTicking(): void {
    if (this.ticker !== null) this.deps.clock.clearInterval(this.ticker);
    this.ticker = null;
  }

  private emit(): void {
    const state = this.getCurrentState();
    for (const listener of [...this.stateListeners]) {
      try {
        listener(state);
      } catch (error) {
        console.warn(`${TAG} Listener failed:`, error);
      }
    }
    const { host } = this.deps;
    if (this.window.isOpen()) void host.emit('stopwatch:stateUpdate', state).catch(() => undefined);
    void host.emit('stopwatch:stateUpdate:main', state).catch(() => undefined);
  }
}
