// The credential vault lives in the main window; the separate browser window reaches it through requests and answers
// over application events. The host (main window) calls the vault's method by name and answers with the request's id;
// the client (browser window) matches each answer to its own call, so calls may overlap. Visited pages have no page
// API and cannot send these events.
import { extractDomain as vaultDomain } from '../../services/vault/credentialDomain';
import type { Timers } from '../../services/http/timers';

export const BRIDGE_REQUEST = 'autologin-bridge:request';
export const BRIDGE_RESPONSE = 'autologin-bridge:response';
export const BRIDGE_TIMEOUT_MS = 10_000;

const CLIENT_TAG = '[AutoLoginBridge]';
const HOST_TAG = '[AutoLoginBridge:Host]';

type Unlisten = () => void;

/** The application-wide event channel of the shell. */
export interface BridgeEvents {
  listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
}

export interface BridgeRequest {
  requestId: string;
  method: string;
  args: unknown[];
}

export interface BridgeResponse {
  requestId: string;
  result?: unknown;
  error?: string;
}

// The vault methods the bridge serves, with the number of arguments each takes.
const METHOD_ARITY = {
  getCredentialForUrl: 1,
  saveCredential: 4,
  saveActionBasedCredential: 4,
  isPinSet: 0,
  isSessionUnlocked: 0,
  getSessionPin: 0,
  setPin: 1,
  verifyPin: 1,
  decryptPassword: 2,
  decryptActionSession: 2,
  lockSession: 0,
} as const;

type BridgeMethod = keyof typeof METHOD_ARITY;

export type BridgeVault = { [K in BridgeMethod]: (...args: never[]) => unknown };

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/**
 * Answers the browser window's credential calls from `vault`. Resolves with the function that stops listening.
 */
export async function installBridgeHost(
  events: BridgeEvents,
  vault: BridgeVault,
  log: Pick<Console, 'error'> = console,
): Promise<Unlisten> {
  return events.listen<BridgeRequest>(BRIDGE_REQUEST, (request) => {
    void answer(request);
  });

  async function answer(request: BridgeRequest): Promise<void> {
    const { requestId, method } = request ?? ({} as BridgeRequest);
    const args = Array.isArray(request?.args) ? request.args : [];
    let response: BridgeResponse;
    if (!Object.prototype.hasOwnProperty.call(METHOD_ARITY, method)) {
      response = { requestId, error: `Unknown method: ${method}` };
    } else {
      const name = method as BridgeMethod;
      try {
        const fn = vault[name] as (...values: unknown[]) => unknown;
        const result = await fn(...args.slice(0, METHOD_ARITY[name]));
        response = { requestId, result: name === 'lockSession' ? true : result };
      } catch (error) {
        log.error(`${HOST_TAG} Error handling ${name}:`, error);
        response = { requestId, error: messageOf(error) };
      }
    }
    try {
      await events.emit(BRIDGE_RESPONSE, response);
    } catch (error) {
      log.error(`${HOST_TAG} Error handling ${String(method)}:`, error);
    }
  }
}

interface Waiting {
  resolve(value: unknown): void;
  reject(error: Error): void;
  timer: unknown;
}

/** The browser window's side: the vault's calls as requests to the main window. */
export class AutoLoginBridgeClient {
  private counter = 0;
  private readonly waiting = new Map<string, Waiting>();
  private listening: Promise<Unlisten> | null = null;
  private closed = false;

  constructor(
    private readonly events: BridgeEvents | null,
    private readonly timers: Timers,
  ) {}

  private ensureListener(events: BridgeEvents): Promise<Unlisten> {
    this.listening ??= events.listen<BridgeResponse>(BRIDGE_RESPONSE, (response) => {
      const waiting = response && this.waiting.get(response.requestId);
      if (!waiting) return;
      this.waiting.delete(response.requestId);
      this.timers.clearTimeout(waiting.timer);
      if (typeof response.error === 'string') waiting.reject(new Error(response.error));
      else waiting.resolve(response.result);
    });
    return this.listening;
  }

  async call<T = unknown>(method: BridgeMethod, args: unknown[]): Promise<T> {
    const events = this.events;
    if (!events) throw new Error(`${CLIENT_TAG} Orvel events not available`);
    this.closed = false;
    await this.ensureListener(events);
    this.counter += 1;
    const requestId = `bridge-${this.timers.now()}-${this.counter}`;
    const answered = new Promise<unknown>((resolve, reject) => {
      const timer = this.timers.setTimeout(() => {
        if (!this.waiting.delete(requestId)) return;
        reject(new Error(`${CLIENT_TAG} Timeout waiting for ${method} response`));
      }, BRIDGE_TIMEOUT_MS);
      this.waiting.set(requestId, { resolve, reject, timer });
    });
    try {
      await events.emit(BRIDGE_REQUEST, { requestId, method, args } satisfies BridgeRequest);
    } catch (error) {
      const waiting = this.waiting.get(requestId);
      if (waiting) {
        this.waiting.delete(requestId);
        this.timers.clearTimeout(waiting.timer);
      }
      throw error instanceof Error ? error : new Error(messageOf(error));
    }
    return answered as Promise<T>;
  }

  getCredentialForUrl = (url: string) => this.call<never>('getCredentialForUrl', [url]);
  saveCredential = (url: string, username: string, password: string, pin?: string) =>
    this.call<boolean>('saveCredential', [url, username, password, pin]);
  saveActionBasedCredential = (url: string, session: never, sharedUrlId: string | number | null, pin?: string) =>
    this.call<boolean>('saveActionBasedCredential', [url, session, sharedUrlId, pin]);
  isPinSet = () => this.call<boolean>('isPinSet', []);
  isSessionUnlocked = () => this.call<boolean>('isSessionUnlocked', []);
  getSessionPin = () => this.call<string | null>('getSessionPin', []);
  setPin = (pin: string) => this.call<boolean>('setPin', [pin]);
  verifyPin = (pin: string) => this.call<{ success: boolean; locked?: boolean }>('verifyPin', [pin]);
  decryptPassword = (record: unknown, pin?: string) => this.call<string | null>('decryptPassword', [record, pin]);
  decryptActionSession = (record: { encryptedSession: string | null }, pin?: string) =>
    this.call<{ session: unknown; password: string } | null>('decryptActionSession', [record, pin]);
  lockSession = async (): Promise<void> => {
    await this.call('lockSession', []);
  };
  extractDomain = (url: string): string => vaultDomain(url);

  /** Stops listening and fails every waiting call. */
  cleanup = (): void => {
    if (this.closed) return;
    this.closed = true;
    const listening = this.listening;
    this.listening = null;
    void listening?.then((off) => off()).catch(() => undefined);
    for (const [id, waiting] of this.waiting) {
      this.timers.clearTimeout(waiting.timer);
      waiting.reject(new Error('Client cleanup'));
      this.waiting.delete(id);
    }
  };
}
