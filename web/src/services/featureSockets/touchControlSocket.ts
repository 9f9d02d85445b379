// The touch-control socket: the teacher locks and releases students' input (one request id per request, settled by
// the service's delivery report) and reads the room's saved lock state; a student hears the teacher's requests and
// reports its result. Single page thread; timers injected.
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import {
  errorText,
  replyRequestId,
  successData,
  type FeatureSocketDeps,
  type FeatureTransport,
  type Json,
} from './common';
import { FeatureSocket } from './featureSocket';

const TAG = '[TouchControlSocket]';
const TOUCH_CONTROL_TIMEOUT_MS = 10_000;
const TOUCH_STATE_TIMEOUT_MS = 10_000;

export interface LockOptions {
  blockTouch: boolean;
  blockMouse: boolean;
  blockKeyboard: boolean;
  focusMode: boolean;
  lockScreen: boolean;
}

export const DEFAULT_LOCK_OPTIONS: LockOptions = {
  blockTouch: true,
  blockMouse: true,
  blockKeyboard: false,
  focusMode: false,
  lockScreen: false,
};

const RELEASED: LockOptions = {
  blockTouch: false,
  blockMouse: false,
  blockKeyboard: false,
  focusMode: false,
  lockScreen: false,
};

const TOUCH_CONTROL_TEXTS = {
  notSaved: 'Touch control state was not saved by the server',
  notDelivered: 'Touch control request was not delivered to all target students.',
  failedClients: ' Failed clients: ',
  failed: 'Touch control failed',
  timeout: 'Touch control request timeout',
  unsent: 'Failed to send touch control request',
  emptyPatch: 'Touch control options patch is empty',
  stateSuperseded: 'Touch control state request superseded by another room',
  stateFailed: 'Touch control state sync failed',
  stateTimeout: 'Touch control state request timeout',
  stateUnsent: 'Failed to send touch control state request',
  resultUnsent: 'Failed to send touch control result',
  reconnecting: 'Touch control requests cancelled during reconnection',
  cleanup: 'Service cleanup: request cancelled',
};

const has = (data: Json, key: string) => Object.prototype.hasOwnProperty.call(data, key);

/** A TOUCH_CONTROL success that reports on this client's own request (else it is a request to this student). */
const isTouchControlResponse = (data: Json): boolean =>
  has(data, 'targetCount') || has(data, 'stateSaved') || (has(data, 'success') && !has(data, 'enabled'));

/** What a delivery report means for the waiting request: null resolves, a text rejects. */
function touchControlFailure(data: Json): string | null {
  if (data.stateSaved === true) return null;
  if (data.stateSaved === false) return TOUCH_CONTROL_TEXTS.notSaved;
  const failed = Array.isArray(data.failedClientIds) ? data.failedClientIds : [];
  if (data.success === false || failed.length > 0) {
    return failed.length > 0
      ? `${TOUCH_CONTROL_TEXTS.notDelivered}${TOUCH_CONTROL_TEXTS.failedClients}${failed.join(',')}`
      : TOUCH_CONTROL_TEXTS.notDelivered;
  }
  return null;
}

interface StateRequest {
  roomId: unknown;
  id: string;
  promise: Promise<Json>;
}

export class TouchControlSocket extends FeatureSocket {
  private readonly requests = this.newRequests<Json>();
  private readonly stateRequests = this.newRequests<Json>();
  private stateRequest: StateRequest | null = null;
  private readonly requested = this.newSubscribers<Json>();
  private readonly results = this.newSubscribers<Json>();
  private readonly stateSync = this.newSubscribers<void>();
  private counter = 0;

  constructor(deps: FeatureSocketDeps) {
    super(deps, TAG, TOUCH_CONTROL_TEXTS.cleanup);
  }

  protected listen(t: FeatureTransport): (() => void)[] {
    return [
      t.onMessageType(MsgType.TOUCH_CONTROL, (e) => this.onTouchControl(e)),
      t.onMessageType(MsgType.TOUCH_CONTROL_STATE, (e) => this.onState(e)),
      t.onMessageType(MsgType.TOUCH_CONTROL_RESULT, this.emitSuccess(this.results)),
    ];
  }

  /** After a transport change: waiting requests fail, the handlers are re-installed and subscribers re-sync. */
  override reinitializeListeners(): void {
    this.cancelRequests(TOUCH_CONTROL_TEXTS.reconnecting);
    super.reinitializeListeners();
    this.stateSync.emit(undefined);
  }

  protected override cancelRequests(text: string): void {
    super.cancelRequests(text);
    this.stateRequest = null;
  }

  private nextRequestId(): string {
    return `touch-control-${this.deps.timers.now()}-${++this.counter}`;
  }

  private requestControl(body: Json): Promise<Json> {
    const requestId = this.nextRequestId();
    return this.request(
      this.requests,
      requestId,
      TOUCH_CONTROL_TIMEOUT_MS,
      MsgType.TOUCH_CONTROL,
      { ...body, requestId },
      TOUCH_CONTROL_TEXTS,
    );
  }

  setTouchControl(
    roomId: unknown,
    enabled: boolean,
    targetStudents: unknown,
    options: Partial<LockOptions> = {},
  ): Promise<Json> {
    const lock = enabled ? { ...DEFAULT_LOCK_OPTIONS, ...options } : { ...RELEASED };
    return this.requestControl({ roomId, enabled, targetStudents, options: lock });
  }

  patchAllTouchControl(roomId: unknown, optionsPatch: Partial<LockOptions>): Promise<Json> {
    if (!optionsPatch || Object.keys(optionsPatch).length === 0) {
      return Promise.reject(new Error(TOUCH_CONTROL_TEXTS.emptyPatch));
    }
    return this.requestControl({ roomId, operation: 'patch', enabled: false, targetStudents: [], optionsPatch });
  }

  getTouchControlState(roomId: unknown): Promise<Json> {
    this.ensureListenersSetup();
    const current = this.stateRequest;
    if (current && this.stateRequests.has(current.id)) {
      if (String(current.roomId) === String(roomId)) return current.promise;
      this.stateRequests.settle(current.id, { error: new Error(TOUCH_CONTROL_TEXTS.stateSuperseded) });
    }
    const id = `touch-state-${++this.counter}`;
    const body = { roomId, requestId: id };
    const promise = this.request(this.stateRequests, id, TOUCH_STATE_TIMEOUT_MS, MsgType.TOUCH_CONTROL_STATE, body, {
      timeout: TOUCH_CONTROL_TEXTS.stateTimeout,
      unsent: TOUCH_CONTROL_TEXTS.stateUnsent,
    });
    this.stateRequest = { roomId, id, promise };
    const forget = () => {
      if (this.stateRequest?.id === id) this.stateRequest = null;
    };
    promise.then(forget, forget);
    return promise;
  }

  async sendControlResult(roomId: unknown, result: Json): Promise<void> {
    if (!this.deps.transport.sendMessage(MsgType.TOUCH_CONTROL_RESULT, { roomId, ...result })) {
      throw new Error(TOUCH_CONTROL_TEXTS.resultUnsent);
    }
  }

  onTouchControlRequested(callback: (data: Json) => void): () => void {
    return this.subscribe(this.requested, callback);
  }

  onControlResult(callback: (data: Json) => void): () => void {
    return this.subscribe(this.results, callback);
  }

  onStateSyncRequired(callback: () => void): () => void {
    return this.stateSync.add(callback);
  }

  private onTouchControl(envelope: SocketEnvelope): void {
    if (envelope.status === 'error') {
      if (!this.requests.settle(null, { error: new Error(errorText(envelope, TOUCH_CONTROL_TEXTS.failed)) })) {
        this.deps.log.warn(`${TAG} TOUCH_CONTROL error:`, envelope.message);
      }
      return;
    }
    const data = successData(envelope);
    if (!data) return;
    if (!isTouchControlResponse(data)) {
      this.requested.emit(data);
      return;
    }
    // A report naming a request that no longer waits (timed out) settles nothing.
    const id = replyRequestId(envelope);
    if (id !== null && !this.requests.has(id)) return;
    const failure = touchControlFailure(data);
    this.requests.settle(id, failure === null ? { value: data } : { error: new Error(failure) });
  }

  private onState(envelope: SocketEnvelope): void {
    const current = this.stateRequest;
    if (!current || !this.stateRequests.has(current.id)) return;
    // Only the answer to this request settles it: anything else on the number (a member's forged state) is ignored.
    if (replyRequestId(envelope) !== current.id) return;
    if (envelope.status === 'error') {
      this.stateRequests.settle(current.id, { error: new Error(errorText(envelope, TOUCH_CONTROL_TEXTS.stateFailed)) });
      return;
    }
    const data = successData(envelope);
    if (data && String(data.roomId) === String(current.roomId)) this.stateRequests.settle(current.id, { value: data });
  }
}
