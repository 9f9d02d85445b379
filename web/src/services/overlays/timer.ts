// The countdown timer of the main page. The clock runs here, not in its window: closing the window keeps the
// countdown going, and the window is opened again just before the end so the teacher sees it finish.
import { completionMessage, durationSeconds } from './timeText';
import { ToolWindowManager, TOOL_HEIGHT, TOOL_WIDTH, addTo, callEach } from './toolWindow';
import type { OverlayClock, OverlayHost, Point, Unlisten } from './host';

const TAG = '[OrvelTimer]';
const REOPEN_BEFORE_S = 0.3;
const ATTENTION_MS = 3000;
export const COMPLETION_TITLE = '타이머 완료';

export type TimerScreen = 'SETUP' | 'READY' | 'RUNNING' | 'PAUSED' | 'COMPLETED';

export interface TimerState {
  screen: TimerScreen;
  totalTime: number;
  remainingTime: number;
  isRunning: boolean;
  isPaused: boolean;
  isVisible: boolean;
  position: Point | null;
  size: { width: number; height: number };
  startTime: number;
  pausedAt: number;
}

export interface CompletionNotification {
  title: string;
  message: string;
  type: 'success';
}

export interface TimerDeps {
  host: OverlayHost;
  clock: OverlayClock;
  beep(): void;
}

type Listener<T> = (value: T) => void;

const call = <T>(listeners: Set<Listener<T>>, value: T) => callEach(listeners, value, `${TAG} Listener failed:`);

export class TimerManager extends ToolWindowManager<TimerState> {
  protected readonly state: TimerState = {
    screen: 'SETUP',
    totalTime: 600,
    remainingTime: 600,
    isRunning: false,
    isPaused: false,
    isVisible: false,
    position: null,
    size: { width: TOOL_WIDTH, height: TOOL_HEIGHT },
    startTime: 0,
    pausedAt: 0,
  };
  private reopened = false;
  private completionHandled = false;
  // Whether a loaded timer page saw the completion (it then announced it itself).
  private completionShownByPage = false;
  private readonly completedListeners = new Set<Listener<void>>();
  private readonly notificationListeners = new Set<Listener<CompletionNotification>>();

  constructor(private readonly deps: TimerDeps) {
    super(
      { label: 'timer', title: 'Timer', tag: TAG, rightOffset: 20, clockChangeText: 'recalculating...' },
      deps.host,
      deps.clock,
    );
  }

  getCurrentState = (): TimerState => ({ ...this.state, size: { ...this.state.size } });

  onCompleted = (listener: Listener<void>): Unlisten => addTo(this.completedListeners, listener);
  onCompletionNotification = (listener: Listener<CompletionNotification>): Unlisten =>
    addTo(this.notificationListeners, listener);

  protected windowAction(payload: unknown): void {
    const { action, data } = (payload ?? {}) as { action?: string; data?: Record<string, unknown> };
    this.handleAction(String(action), data ?? {});
  }

  protected initPayload() {
    return {
      ...this.windowState(),
      alreadyNotified: this.completionHandled && this.completionShownByPage && this.state.screen === 'COMPLETED',
    };
  }

  handleAction(action: string, data: Record<string, unknown> = {}): void {
    this.dispatch(action, {
      start: () => this.start(Number(data.duration ?? 0)),
      setTime: () => this.setTime(Number(data.time ?? 0)),
      // A page that has just loaded asks for the state it may have missed.
      sync: () => this.window.sendInit(),
    });
  }

  start(duration = 0): void {
    if (this.state.isRunning && !this.state.isPaused) return;
    this.stopTicking();
    if (this.state.isRunning && this.state.isPaused) return this.resume();
    if (duration > 0) {
      const seconds = durationSeconds(duration);
      this.state.totalTime = seconds;
      this.state.remainingTime = seconds;
    }
    if (this.state.totalTime <= 0) return;
    this.completionHandled = false;
    this.reopened = false;
    this.state.remainingTime = this.state.totalTime;
    this.run(this.deps.clock.now());
  }

  pause(): void {
    if (!this.state.isRunning || this.state.isPaused) return;
    const now = this.deps.clock.now();
    this.stopTicking();
    this.state.remainingTime = this.remainingAt(now);
    Object.assign(this.state, { isPaused: true, pausedAt: now, screen: 'PAUSED' });
    this.emit();
  }

  resume(): void {
    if (!this.state.isRunning || !this.state.isPaused) return;
    this.run(this.deps.clock.now() - (this.state.totalTime - this.state.remainingTime) * 1000);
  }

  stop(): void {
    this.stopTicking();
    Object.assign(this.state, {
      isRunning: false,
      isPaused: false,
      remainingTime: this.state.totalTime,
      screen: this.state.totalTime > 0 ? 'READY' : 'SETUP',
    });
    this.emit();
  }

  reset(): void {
    this.stopTicking();
    Object.assign(this.state, {
      isRunning: false,
      isPaused: false,
      remainingTime: this.state.totalTime,
      screen: 'SETUP',
    });
    this.completionHandled = false;
    this.reopened = false;
    this.emit();
  }

  setTime(time: number): void {
    if (this.state.screen !== 'SETUP' && this.state.screen !== 'READY') return;
    const seconds = time > 0 ? durationSeconds(time) : 0;
    Object.assign(this.state, {
      totalTime: seconds,
      remainingTime: seconds,
      screen: seconds > 0 ? 'READY' : 'SETUP',
    });
    this.emit();
  }

  setScreen(screen: TimerScreen): void {
    this.state.screen = screen;
    if (screen === 'SETUP') Object.assign(this.state, { totalTime: 0, remainingTime: 0 });
    this.emit();
  }

  private run(startTime: number): void {
    Object.assign(this.state, { isRunning: true, isPaused: false, startTime, screen: 'RUNNING' });
    this.emit();
    this.startTicking();
  }

  private remainingAt(now: number): number {
    return Math.max(0, this.state.totalTime - (now - this.state.startTime) / 1000);
  }

  protected tick(now: number): void {
    const remaining = this.remainingAt(now);
    this.state.remainingTime = remaining;
    if (remaining > 0) {
      this.emit();
      if (remaining <= REOPEN_BEFORE_S && !this.window.isOpen() && !this.reopened) {
        this.reopened = true;
        this.show().catch((error) => console.warn(`${TAG} Reopening before the end failed:`, error));
      }
      return;
    }
    this.stopTicking();
    Object.assign(this.state, { screen: 'COMPLETED', isRunning: false, isPaused: false, remainingTime: 0 });
    this.emit();
    this.complete();
  }

  private complete(): void {
    if (this.completionHandled) return;
    this.completionHandled = true;
    this.completionShownByPage = this.window.isPageReady();
    const { host, clock } = this.deps;
    call(this.completedListeners, undefined);
    void host.emit('timer:completed', {}).catch(() => undefined);
    if (!this.window.isOpen()) this.deps.beep();
    const message = completionMessage(this.state.totalTime);
    host.notify(COMPLETION_TITLE, message).catch((error) => console.warn(`${TAG} Notification failed:`, error));
    void (async () => {
      try {
        const main = host.mainWindow();
        await main.requestUserAttention('critical');
        clock.setTimeout(() => void main.requestUserAttention(null).catch(() => undefined), ATTENTION_MS);
      } catch (error) {
        console.warn(`${TAG} User attention failed:`, error);
      }
    })();
    const notification: CompletionNotification = { title: COMPLETION_TITLE, message, type: 'success' };
    call(this.notificationListeners, notification);
    void host.emit('timer:completedNotification', notification).catch(() => undefined);
  }

  private windowState() {
    return {
      ...this.getCurrentState(),
      currentScreen: this.state.screen,
      totalTime: this.state.totalTime * 1000,
      remainingTime: this.state.remainingTime * 1000,
    };
  }

  protected emit(): void {
    const state = this.getCurrentState();
    this.publish(state, () => this.windowState(), { ...state, currentScreen: state.screen });
  }
}
