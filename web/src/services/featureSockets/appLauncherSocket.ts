// The app launcher's socket: the teacher asks students to launch an app and hears their results; a student hears
// the teacher's requests. A launch settles with the next LAUNCH_APP reply. Single page thread; timers injected.
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import { errorText, successData, type FeatureSocketDeps, type FeatureTransport, type Json } from './common';
import { FeatureSocket } from './featureSocket';

const TAG = '[AppLauncherSocket]';
const APP_LAUNCH_TIMEOUT_MS = 10_000;

export class AppLauncherSocket extends FeatureSocket {
  private readonly pending = this.newRequests<Json>();
  private readonly launchRequested = this.newSubscribers<Json>();
  private readonly launchResults = this.newSubscribers<Json>();
  private counter = 0;

  constructor(deps: FeatureSocketDeps) {
    super(deps, TAG, 'Service cleanup: Request cancelled');
  }

  protected listen(t: FeatureTransport): (() => void)[] {
    return [
      t.onMessageType(MsgType.LAUNCH_APP, (e) => this.onLaunchApp(e)),
      t.onMessageType(MsgType.LAUNCH_APP_RESULT, this.emitSuccess(this.launchResults)),
    ];
  }

  launchApp(roomId: unknown, appId: unknown, targetStudents: unknown, appConfig: unknown): Promise<Json> {
    return this.request(
      this.pending,
      `launch-${++this.counter}`,
      APP_LAUNCH_TIMEOUT_MS,
      MsgType.LAUNCH_APP,
      { roomId, appId, targetStudents, appConfig },
      {
        timeout: 'App launch request timeout',
        unsent: 'Failed to send app launch request',
      },
    );
  }

  async sendLaunchResult(roomId: unknown, appId: unknown, success: boolean, error?: unknown): Promise<void> {
    const body = { roomId, appId, success, error, launchedAt: new Date(this.deps.timers.now()).toISOString() };
    if (!this.deps.transport.sendMessage(MsgType.LAUNCH_APP_RESULT, body))
      throw new Error('Failed to send launch result');
  }

  onAppLaunchRequested(callback: (data: Json) => void): () => void {
    return this.subscribe(this.launchRequested, callback);
  }

  onLaunchResult(callback: (data: Json) => void): () => void {
    return this.subscribe(this.launchResults, callback);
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
}
