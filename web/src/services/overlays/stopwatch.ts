// The stopwatch of the main page: like the timer, its clock runs here and outlives its window.
import { ToolWindowManager, TOOL_HEIGHT, TOOL_WIDTH } from './toolWindow';
import type { OverlayClock, OverlayHost, Point } from './host';

const TAG = '[OrvelStopwatch]';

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

export class StopwatchManager extends ToolWindowManager<StopwatchState> {
  protected readonly state: StopwatchState = {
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

  constructor(private readonly deps: StopwatchDeps) {
    super(
      { label: 'stopwatch', title: 'Stopwatch', tag: TAG, rightOffset: 350, clockChangeText: 'adjusting...' },
      deps.host,
      deps.clock,
    );
  }

  getCurrentState = (): StopwatchState => ({
    ...this.state,
    laps: this.state.laps.map((lap) => ({ ...lap })),
    size: { ...this.state.size },
  });

  protected windowAction(payload: unknown): void {
    this.handleAction(String(payload));
  }

  protected initPayload(): StopwatchState {
    return this.getCurrentState();
  }

  handleAction(action: string): void {
    this.dispatch(action, {
      start: () => this.start(),
      lap: () => this.addLap(),
      addLap: () => this.addLap(),
      clearLaps: () => this.clearLaps(),
      sync: () => this.emit(),
    });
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
    this.emit();
    this.startTicking();
  }

  protected tick(now: number): void {
    const elapsed = now - this.state.startTime;
    if (elapsed === this.state.elapsedTime) return;
    this.state.elapsedTime = elapsed;
    this.emit();
  }

  protected emit(): void {
    const state = this.getCurrentState();
    this.publish(state, () => state, state);
  }
}
