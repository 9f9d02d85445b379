// The app launcher's socket: the teacher asks students to launch an app and hears their results; a student hears
// the teacher's requests. A launch settles with the next LAUNCH_APP reply. Single page thread; timers injected.
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import { errorText, HandlerSet, PendingRequests, Subscribers, successData, type FeatureSocketDeps, type Json } from './common';

const TAG = '[AppLauncherSocket]';
export const APP_LAUNCH_TIMEOUT_MS = 10_000;

export class AppLauncherSocket {
  private readonly pending: PendingRequests<Json>;
  private readonly launchRequested: Subscribers<Json>;
  private readonly launchResults: Subscribers<Json>;
  private readonly handlers: HandlerSet;
  private counter = 0;

  constructor(private readonly deps: FeatureSocketDeps) {
    this.pending = new PendingRequests(deps.timers);
    this.launchRequested = new Subscribers(TAG, deps.log);
    this.launchResults = new Subscribers(TAG, deps.log);
    const t = deps.transport;
    this.handlers = new HandlerSet(() => [
      t.onMessageType(MsgType.LAUNCH_APP, (e) => this.onLaunchApp(e)),
      t.onMessageType(MsgType.LAUNCH_APP_RESULT, (e) => this.onLaunchResultMessage(e)),
    ]);
  }

  ensureListenersSetup(): void {
    this.handlers.ensure();
  }

  reinitializeListeners(): void {
    this.handlers.reinstall();
  }

  cleanup(): void {
    this.handlers.remove();
    this.pending.rejectAll('Service cleanup: Request cancelled');
    this.launchRequested.clear();
    this.launchResults.clear();
  }

  launchApp(roomId: unknown, appId: unknown, targetStudents: unknown, appConfig: unknown): Promise<Json> {
    this.ensureListenersSetup();
    const id = `launch-${++this.counter}`;
    return this.pending.send(
      id,
      APP_LAUNCH_TIMEOUT_MS,
      () => ({ error: new Error('App launch request timeout') }),
      () => this.deps.transport.sendMessage(MsgType.LAUNCH_APP, { roomId, appId, targetStudents, appConfig }),
      'Failed to send app launch request',
    );
  }

  async sendLaunchResult(roomId: unknown, appId: unknown, success: boolean, error?: unknown): Promise<void> {
    const body = { roomId, appId, success, error, launchedAt: new Date(this.deps.timers.now()).toISOString() };
    if (!this.deps.transport.sendMessage(MsgType.LAUNCH_APP_RESULT, body)) throw new Error('Failed to send launch result');
  }

  onAppLaunchRequested(callback: (data: Json) => void): () => void {
    this.ensureListenersSetup();
    return this.launchRequested.add(callback);
  }

  onLaunchResult(callback: (data: Json) => void): () => void {
    this.ensureListenersSetup();
    return this.launchResults.add(callback);
  }

  private onLaunchApp(envelope: SocketEnvelope): void {
    if (envelope.status === 'error') {
      if (this.pending.size > 0) this.pending.settleAll({ error: new Error(errorText(envelope, 'App launch failed')) });
      else this.deps.log.warn(`${TAG} LAUNCH_APP error:`, envelope.message);
      return;
    }
    const data = successData(envelope);
    if (!data) return;
    if (this.pending.size > 0) this.pending.settleAll({ value: data });
    else this.launchRequested.emit(data);
  }

  private onLaunchResultMessage(envelope: SocketEnvelope): void {
    const data = successData(envelope);
    if (data) this.launchResults.emit(data);
  }
}
