// The shape every feature socket shares: message handlers installed on first use and removed together, subscriber
// sets and waiting requests made through the socket so that clean-up clears and cancels all of them, and requests
// that send one message and wait for its reply or a time-out. Single page thread; timers injected.
import type { SocketEnvelope } from '../socket/msgTypes';
import {
  HandlerSet,
  PendingRequests,
  Subscribers,
  successData,
  type FeatureSocketDeps,
  type FeatureTransport,
  type Json,
} from './common';

export interface RequestTexts {
  timeout: string;
  unsent: string;
}

export abstract class FeatureSocket<D extends FeatureSocketDeps = FeatureSocketDeps> {
  private readonly handlers: HandlerSet;
  private readonly subscriberSets: { clear(): void }[] = [];
  private readonly requestSets: PendingRequests<unknown>[] = [];

  protected constructor(
    protected readonly deps: D,
    protected readonly tag: string,
    private readonly cleanupText: string,
  ) {
    this.handlers = new HandlerSet(() => this.listen(deps.transport));
  }

  /** Installs the socket's message handlers and returns their removers. */
  protected abstract listen(transport: FeatureTransport): (() => void)[];

  protected newSubscribers<T>(): Subscribers<T> {
    const set = new Subscribers<T>(this.tag, this.deps.log);
    this.subscriberSets.push(set);
    return set;
  }

  protected newRequests<T>(): PendingRequests<T> {
    const requests = new PendingRequests<T>(this.deps.timers);
    this.requestSets.push(requests as PendingRequests<unknown>);
    return requests;
  }

  ensureListenersSetup(): void {
    this.handlers.ensure();
  }

  reinitializeListeners(): void {
    this.handlers.reinstall();
  }

  cleanup(): void {
    this.handlers.remove();
    this.cancelRequests(this.cleanupText);
    for (const set of this.subscriberSets) set.clear();
  }

  /** Every waiting request fails with `text`. */
  protected cancelRequests(text: string): void {
    for (const requests of this.requestSets) requests.rejectAll(text);
  }

  /** Adds a subscriber once the handlers are in place. */
  protected subscribe<T>(set: Subscribers<T>, callback: (value: T) => void): () => void {
    this.ensureListenersSetup();
    return set.add(callback);
  }

  /** A handler that gives the data of a success reply to `set`. */
  protected emitSuccess(set: Subscribers<Json>): (envelope: SocketEnvelope) => void {
    return (envelope) => {
      const data = successData(envelope);
      if (data) set.emit(data);
    };
  }

  /** Sends `body` as `msgType` and waits for the reply under `id`: a failed send rejects with `texts.unsent` (or
   * what the send threw), no reply within `timeoutMs` with `texts.timeout`. */
  protected request<T>(
    requests: PendingRequests<T>,
    id: string,
    timeoutMs: number,
    msgType: number,
    body: unknown,
    texts: RequestTexts,
  ): Promise<T> {
    this.ensureListenersSetup();
    return requests.send(
      id,
      timeoutMs,
      () => ({ error: new Error(texts.timeout) }),
      () => this.deps.transport.sendMessage(msgType, body),
      texts.unsent,
    );
  }
}
