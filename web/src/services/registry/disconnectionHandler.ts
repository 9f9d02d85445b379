// `DisconnectionHandler`: turns a lost or ended connection into one orderly clean-up, a notice for the user and the
// return to the class selection screen. One clean-up at a time; each of its steps is limited to 4 s so that one
// hung service cannot hold the user on a dead screen. A socket closed by signing out is not a network error.
//
// Single page thread; timers are injected.
import { appEventBus } from '../bridge/appEventBus';
import { getSessionRecoveryHelper } from '../auth/sessionRecoveryHelper';
import { ClassCleanupManager } from '../classroom/classCleanupManager';
import { registryNeighbours, type Navigator } from '../contracts/registryNeighbours';
import { realTimers, type Timers } from '../http/timers';
import { monitoringLogger, type MonitoringEventInput } from '../monitoring/monitoringLogger';
import { getConnectionManager } from '../socket/connectionManager';
import { connectionNotice as pageConnectionNotice, type ConnectionNotice } from '../socket/connectionNotice';
import { destroySignalingClient } from '../socket/socketFactory';
import { connectionTerminalGate, type ConnectionTerminalGate } from './connectionTerminalGate';
import { DisconnectionReason, textsOf } from './disconnectionReasons';
import { ServiceManager } from './serviceManager';

const TAG = '[DisconnectionHandler]';
const SIGN_OUT_TRANSPORT_CLOSURE_WINDOW_MS = 10_000;
const HANDLING_SAFETY_TIMEOUT_MS = 10_000;
const CLEANUP_STEP_TIMEOUT_MS = 4_000;
const NAVIGATION_DELAY_MS = 100;
const NAVIGATION_RETRY_MS = 500;
const MAX_NAVIGATION_RETRIES = 10;
const CLASS_SELECTION_ROUTE = 'ClassSelection';

export interface HandleOptions {
  showNotification?: boolean;
  navigateToClassSelection?: boolean;
}

export interface DisconnectionDeps {
  timers: Timers;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
  emitAppEvent(name: string, detail: unknown): void;
  monitor(level: 'info' | 'warn', event: MonitoringEventInput): void;
  connectionNotice: Pick<ConnectionNotice, 'setInRoom' | 'setExplicitLeave'>;
  gate: Pick<ConnectionTerminalGate, 'openAbnormalRecoverable'>;
  quickCleanup(): Promise<{ success: boolean; failed?: string[] }>;
  registryCleanupForDisconnect(reason: string): Promise<unknown>;
  disconnectConnection(): void;
  resetSignalingClient(): void;
  clearStoredSession(): Promise<unknown>;
  navigator(): Navigator;
}

const pageDisconnectionDeps = (): DisconnectionDeps => ({
  timers: realTimers,
  log: console,
  emitAppEvent: (name, detail) => void appEventBus.emit(name, detail),
  monitor: (level, event) => void monitoringLogger[level]({ module: 'network', ...event }),
  connectionNotice: pageConnectionNotice,
  gate: connectionTerminalGate,
  quickCleanup: () => ClassCleanupManager.performQuickCleanup(),
  registryCleanupForDisconnect: (reason) => ServiceManager.getInstance().cleanupForDisconnect(reason),
  disconnectConnection: () => getConnectionManager().disconnect(),
  resetSignalingClient: destroySignalingClient,
  clearStoredSession: () => getSessionRecoveryHelper().clearSession(),
  navigator: () => registryNeighbours().navigator,
});

const TIMED_OUT = Symbol('timed out');

let instance: DisconnectionHandler | null = null;

export class DisconnectionHandler {
  private isHandlingDisconnection = false;
  private explicitLeaveInProgress = false;
  private signOutTransportClosureOwnedUntil = 0;
  private navigationRetryCount = 0;
  private safetyTimer: unknown = null;

  constructor(private readonly deps: DisconnectionDeps) {}

  static getInstance(): DisconnectionHandler {
    instance ??= new DisconnectionHandler(pageDisconnectionDeps());
    return instance;
  }

  static reset(): void {
    instance?.dispose();
    instance = null;
  }

  static getDisconnectionMessage(reason: string): string {
    return textsOf(reason).description;
  }

  private dispose(): void {
    if (this.safetyTimer !== null) this.deps.timers.clearTimeout(this.safetyTimer);
    this.safetyTimer = null;
    this.isHandlingDisconnection = false;
  }

  setExplicitLeaveInProgress(flag: boolean): void {
    this.explicitLeaveInProgress = flag;
    this.deps.connectionNotice.setExplicitLeave(flag);
  }

  isExplicitLeaveInProgress(): boolean {
    return this.explicitLeaveInProgress;
  }

  markSignOutTransportClosure(now: number = this.deps.timers.now()): void {
    this.signOutTransportClosureOwnedUntil = now + SIGN_OUT_TRANSPORT_CLOSURE_WINDOW_MS;
  }

  clearSignOutTransportClosure(): void {
    this.signOutTransportClosureOwnedUntil = 0;
  }

  isSignOutTransportClosureOwned(now: number = this.deps.timers.now()): boolean {
    return now < this.signOutTransportClosureOwnedUntil;
  }

  isHandling(): boolean {
    return this.isHandlingDisconnection;
  }

  async handleDisconnection(reason: string, options: HandleOptions = {}): Promise<void> {
    if (this.isHandlingDisconnection) {
      this.deps.log.log(`${TAG} Already handling a disconnection; ${reason} ignored`);
      return;
    }
    this.isHandlingDisconnection = true;
    this.safetyTimer = this.deps.timers.setTimeout(() => {
      this.safetyTimer = null;
      this.deps.log.warn(`${TAG} Force resetting handling flag after timeout`);
      this.isHandlingDisconnection = false;
    }, HANDLING_SAFETY_TIMEOUT_MS);

    let showNotification = options.showNotification ?? true;
    let navigate = options.navigateToClassSelection ?? true;
    try {
      if (reason === DisconnectionReason.NETWORK_ERROR && this.isSignOutTransportClosureOwned()) {
        this.deps.log.log(`${TAG} DISCONNECT_OWNED_BY_SIGN_OUT`);
        reason = DisconnectionReason.USER_INITIATED;
        showNotification = false;
        navigate = false;
      }
      if (reason === DisconnectionReason.NETWORK_ERROR && this.explicitLeaveInProgress) {
        this.deps.log.log(`${TAG} Network loss during an explicit leave; the leave owns the clean-up`);
        return;
      }
      if (reason !== DisconnectionReason.USER_INITIATED) {
        this.deps.gate.openAbnormalRecoverable(`disconnection:${reason}`);
        this.deps.monitor('warn', {
          eventCode: 'SOCKET_DISCONNECTED',
          message: `Socket disconnected: ${reason}`,
          context: { extra: { explicitLeaveInProgress: this.explicitLeaveInProgress, showNotification } },
        });
      }
      if (showNotification) {
        const { notice, type } = textsOf(reason);
        this.deps.emitAppEvent('notification-show', { message: notice, type });
        this.deps.log.log(`${TAG} DISCONNECT_NOTIFY_EMITTED`, { reason, type });
      }
      this.deps.connectionNotice.setInRoom(false);
      await this.cleanupAllServices();
      if (
        reason === DisconnectionReason.USER_INITIATED ||
        reason === DisconnectionReason.ROOM_CLOSED ||
        reason === DisconnectionReason.SERVER_SHUTDOWN
      ) {
        await this.deps.clearStoredSession();
      }
      await this.sleep(NAVIGATION_DELAY_MS);
      if (navigate) {
        this.navigateToClassSelection();
        this.deps.log.log(`${TAG} DISCONNECT_NAVIGATION_DONE`, { reason });
      }
    } catch (error) {
      this.deps.log.error(`${TAG} Disconnection handling failed:`, error);
    } finally {
      if (this.safetyTimer !== null) this.deps.timers.clearTimeout(this.safetyTimer);
      this.safetyTimer = null;
      this.isHandlingDisconnection = false;
    }
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.deps.timers.setTimeout(resolve, ms));
  }

  // One step, limited to 4 s; a step that throws or hangs is logged and the next one runs.
  private async step(name: string, run: () => unknown): Promise<unknown> {
    let timer: unknown = null;
    const limit = new Promise<typeof TIMED_OUT>((resolve) => {
      timer = this.deps.timers.setTimeout(() => resolve(TIMED_OUT), CLEANUP_STEP_TIMEOUT_MS);
    });
    try {
      const outcome = await Promise.race([Promise.resolve().then(run), limit]);
      if (outcome === TIMED_OUT) this.deps.log.warn(`${TAG} DISCONNECT_CLEANUP_STEP_TIMEOUT`, { step: name });
      return outcome;
    } catch (error) {
      this.deps.log.error(`${TAG} DISCONNECT_CLEANUP_STEP_FAILED`, { step: name, error });
      return undefined;
    } finally {
      this.deps.timers.clearTimeout(timer);
    }
  }

  private async cleanupAllServices(): Promise<void> {
    if (!this.explicitLeaveInProgress) {
      const result = await this.step('ClassCleanupManager.performQuickCleanup', () => this.deps.quickCleanup());
      if (result && typeof result === 'object' && (result as { success?: boolean }).success === false) {
        this.deps.log.warn(`${TAG} Quick cleanup partially failed:`, (result as { failed?: string[] }).failed);
      }
    }
    await this.step('ServiceManager.cleanupForDisconnect', () =>
      this.deps.registryCleanupForDisconnect('disconnection'),
    );
    await this.step('ConnectionManager.disconnect', () => this.deps.disconnectConnection());
    try {
      this.deps.resetSignalingClient();
    } catch (error) {
      this.deps.log.error(`${TAG} Signaling client reset failed:`, error);
    }
  }

  /** Back to the class selection screen; waits for the navigator up to 10 tries, 500 ms apart. */
  navigateToClassSelection(): void {
    const navigator = this.deps.navigator();
    if (!navigator.isReady()) {
      this.navigationRetryCount += 1;
      if (this.navigationRetryCount >= MAX_NAVIGATION_RETRIES) {
        this.deps.log.error(`${TAG} Max navigation retries exceeded`);
        this.navigationRetryCount = 0;
        return;
      }
      this.deps.log.warn(`${TAG} Navigation service not ready`, { retry: this.navigationRetryCount });
      this.deps.timers.setTimeout(() => this.navigateToClassSelection(), NAVIGATION_RETRY_MS);
      return;
    }
    this.navigationRetryCount = 0;
    try {
      navigator.reset({ index: 0, routes: [{ name: CLASS_SELECTION_ROUTE }] });
    } catch (error) {
      this.deps.log.warn(`${TAG} Navigation reset failed, using the fallback:`, error);
      try {
        navigator.resetToClassSelection();
      } catch (fallbackError) {
        this.deps.log.error(`${TAG} Fallback navigation also failed:`, fallbackError);
      }
    }
  }
}
