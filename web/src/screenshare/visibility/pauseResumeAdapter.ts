// A receiver's pause/resume state machine (loading -> active <-> paused, error from either) and the factory that
// keeps one per session id: in the desktop shell the shell's adapter (which also pauses the native receive
// session), in a plain browser the web adapter (the media element only). A pause for a visibility change asks the
// visibility manager first, so a session on screen is never paused by a stale view. Page thread.
import { realTimers, type Timers } from '../../services/http/timers';
import type { PauseGuardDecision } from './visibilityTypes';

const FACTORY_TAG = '[PauseResumeFactory]';

export type AdapterStateName = 'loading' | 'active' | 'paused' | 'error';
export type AdapterEvent = 'paused' | 'resumed' | 'error' | 'state_changed';

export interface AdapterState {
  state: AdapterStateName;
  lastStateChange: number;
  pauseCount: number;
  resumeCount: number;
  errorCount: number;
  currentError: string | null;
}

/** What a pause or resume acts on: the receiver's media element. */
export interface PausableMedia {
  pause(): void;
  play(): Promise<void> | void;
}

/** A native receive session the shell can pause. */
export interface DesktopSession {
  pause(): Promise<unknown> | unknown;
  resume(): Promise<unknown> | unknown;
}

export interface AdapterDeps {
  timers: Timers;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  guard?: ((sessionId: string) => PauseGuardDecision) | null;
  media?: () => PausableMedia | null;
  initialState?: AdapterStateName;
}

type Listener = (payload: Record<string, unknown>) => void;

export const VISIBILITY_CHANGE = 'visibility_change';

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export abstract class BaseAdapter {
  readonly platform: string = 'web';
  protected readonly current: AdapterState;
  private readonly listeners = new Map<AdapterEvent, Set<Listener>>();

  constructor(
    readonly sessionId: string,
    protected readonly deps: AdapterDeps,
  ) {
    this.current = {
      state: deps.initialState ?? 'loading',
      lastStateChange: deps.timers.now(),
      pauseCount: 0,
      resumeCount: 0,
      errorCount: 0,
      currentError: null,
    };
  }

  protected abstract doPause(reason: string): Promise<void> | void;
  protected abstract doResume(reason: string): Promise<void> | void;

  isPaused = (): boolean => this.current.state === 'paused';
  isActive = (): boolean => this.current.state === 'active';
  canPause = (): boolean => this.current.state === 'active' || this.current.state === 'error';
  canResume = (): boolean => this.current.state === 'paused' || this.current.state === 'error';
  getState = (): AdapterState => ({ ...this.current });

  /** The receiver has its media: loading -> active. */
  markReady(): void {
    if (this.current.state === 'loading') this.setState('active', 'ready');
  }

  async pause(reason: string): Promise<boolean> {
    if (reason === VISIBILITY_CHANGE && this.deps.guard) {
      const decision = this.deps.guard(this.sessionId);
      if (!decision.allowed) {
        const details = { sessionId: this.sessionId, reason: decision.reason, state: this.current.state };
        this.deps.log.error('VISIBILITY_PAUSE_INVARIANT_VIOLATION', details);
        this.deps.log.warn('VISIBLE_SESSION_PAUSE_BLOCKED', details);
        return false;
      }
    }
    if (!this.canPause()) return false;
    try {
      await this.doPause(reason);
    } catch (error) {
      this.fail(error, 'pause');
      return false;
    }
    this.current.pauseCount += 1;
    this.setState('paused', reason);
    this.emit('paused', { reason });
    return true;
  }

  async resume(reason: string): Promise<boolean> {
    if (!this.canResume()) return false;
    try {
      await this.doResume(reason);
    } catch (error) {
      this.fail(error, 'resume');
      return false;
    }
    this.current.resumeCount += 1;
    this.setState('active', reason);
    this.emit('resumed', { reason });
    return true;
  }

  /** Back to the first state, counters kept. */
  reset(): void {
    this.current.currentError = null;
    this.setState(this.deps.initialState ?? 'loading', 'reset');
  }

  private fail(error: unknown, during: string): void {
    this.current.errorCount += 1;
    this.current.currentError = errorText(error);
    this.setState('error', during);
    this.emit('error', { error: this.current.currentError, during });
  }

  protected setState(state: AdapterStateName, reason: string): void {
    const previous = this.current.state;
    this.current.state = state;
    this.current.lastStateChange = this.deps.timers.now();
    this.emit('state_changed', { previous, state, reason });
  }

  on(event: AdapterEvent, listener: Listener): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(listener);
    return () => this.off(event, listener);
  }

  off(event: AdapterEvent, listener: Listener): void {
    this.listeners.get(event)?.delete(listener);
  }

  once(event: AdapterEvent, listener: Listener): () => void {
    const off = this.on(event, (payload) => {
      off();
      listener(payload);
    });
    return off;
  }

  private emit(event: AdapterEvent, payload: Record<string, unknown>): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) {
      try {
        listener({ sessionId: this.sessionId, ...payload });
      } catch (error) {
        this.deps.log.warn(`[PauseResumeAdapter] ${event} listener failed:`, error);
      }
    }
  }

  async cleanup(): Promise<void> {
    if (this.isActive()) await this.pause('component_unmount');
    this.listeners.clear();
  }
}

/** In a plain browser: the media element alone. */
class WebPauseResumeAdapter extends BaseAdapter {
  protected doPause(): void {
    this.deps.media?.()?.pause();
  }

  protected async doResume(): Promise<void> {
    await this.deps.media?.()?.play();
  }
}

/** In the desktop shell: the native receive session too, and the shell's loading indicator. */
class ShellPauseResumeAdapter extends BaseAdapter {
  override readonly platform = 'desktop';

  constructor(
    sessionId: string,
    deps: AdapterDeps,
    private readonly desktop: { session?: DesktopSession | null; updateLoadingState?: (loading: boolean) => void },
  ) {
    super(sessionId, deps);
  }

  protected async doPause(): Promise<void> {
    await this.desktop.session?.pause();
    this.deps.media?.()?.pause();
  }

  protected async doResume(): Promise<void> {
    this.desktop.updateLoadingState?.(true);
    try {
      await this.desktop.session?.resume();
      await this.deps.media?.()?.play();
    } finally {
      this.desktop.updateLoadingState?.(false);
    }
  }
}

export interface AdapterOptions {
  forceRecreate?: boolean;
  debug?: boolean;
  desktopSession?: DesktopSession | null;
  desktopUpdateLoadingState?: (loading: boolean) => void;
  disableVisibilityIntegration?: boolean;
  // In the shell without a native session, the web adapter.
  webFallback?: boolean;
  media?: () => PausableMedia | null;
  initialState?: AdapterStateName;
}

export class PauseResumeFactory {
  private readonly adapters = new Map<string, BaseAdapter>();

  constructor(
    private readonly deps: {
      inShell: () => boolean;
      guard: (sessionId: string) => PauseGuardDecision;
      timers?: Timers;
      log?: Pick<Console, 'log' | 'warn' | 'error'>;
    },
  ) {}

  create(sessionId: string, options: AdapterOptions = {}): BaseAdapter {
    const existing = this.adapters.get(sessionId);
    if (existing && !options.forceRecreate) return existing;
    if (existing) void existing.cleanup();
    const log = this.deps.log ?? console;
    const adapterDeps: AdapterDeps = {
      timers: this.deps.timers ?? realTimers,
      log,
      guard: options.disableVisibilityIntegration ? null : this.deps.guard,
      media: options.media,
      initialState: options.initialState,
    };
    const shell = this.deps.inShell() && !(options.webFallback && !options.desktopSession);
    const adapter = shell
      ? new ShellPauseResumeAdapter(sessionId, adapterDeps, {
          session: options.desktopSession,
          updateLoadingState: options.desktopUpdateLoadingState,
        })
      : new WebPauseResumeAdapter(sessionId, adapterDeps);
    this.adapters.set(sessionId, adapter);
    if (options.debug) log.log(`${FACTORY_TAG} created`, { sessionId, platform: adapter.platform });
    return adapter;
  }

  get(sessionId: string): BaseAdapter | null {
    return this.adapters.get(sessionId) ?? null;
  }

  async destroy(sessionId: string, adapter?: BaseAdapter): Promise<void> {
    const current = this.adapters.get(sessionId);
    if (!current || (adapter && adapter !== current)) return;
    this.adapters.delete(sessionId);
    await current.cleanup();
  }

  async destroyAll(): Promise<void> {
    const all = [...this.adapters.keys()];
    await Promise.all(all.map((id) => this.destroy(id)));
  }

  getActiveAdapters(): BaseAdapter[] {
    return [...this.adapters.values()];
  }

  getStatistics(): { total: number; byState: Record<AdapterStateName, number>; byPlatform: Record<string, number> } {
    const byState: Record<AdapterStateName, number> = { loading: 0, active: 0, paused: 0, error: 0 };
    const byPlatform: Record<string, number> = {};
    for (const adapter of this.adapters.values()) {
      byState[adapter.getState().state] += 1;
      byPlatform[adapter.platform] = (byPlatform[adapter.platform] ?? 0) + 1;
    }
    return { total: this.adapters.size, byState, byPlatform };
  }
}
