// The page's way to the shell: commands ("plugin:<plugin>|<command>" or the application's own) over the transport
// that the shell injects before this script, and callbacks that the shell reaches by number (event listeners and
// channels).

export interface InvokeOptions {
  headers?: Record<string, string> | [string, string][];
}

// What the shell's transport script offers: calls, and a sink for messages to numbered callbacks.
export interface Transport {
  readonly label: string;
  invoke(command: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
  // The shell calls `sink` with a callback number, an event name and its JSON payload.
  connect(sink: (callback: number, event: string, payloadJson: string) => void): void;
}

type Callback = (event: string, payload: unknown) => void;

let transport: Transport | null = null;
const callbacks = new Map<number, Callback>();
let nextCallback = 1;

function deliver(callback: number, event: string, payloadJson: string): void {
  const handler = callbacks.get(callback);
  if (!handler) return;
  let payload: unknown;
  try {
    payload = JSON.parse(payloadJson);
  } catch (error) {
    console.error('[orvel] event ' + event + ' carries no JSON payload', error);
    return;
  }
  try {
    handler(event, payload);
  } catch (error) {
    console.error('[orvel] listener of ' + event + ' failed', error);
  }
}

export function setTransport(next: Transport | null): void {
  transport = next;
  callbacks.clear();
  next?.connect(deliver);
}

export function currentTransport(): Transport {
  if (!transport) throw new Error('the shell transport is not available');
  return transport;
}

export function invoke<T = unknown>(command: string, args: unknown = {}, options?: InvokeOptions): Promise<T> {
  try {
    return currentTransport().invoke(command, args, options) as Promise<T>;
  } catch (error) {
    return Promise.reject(String(error));
  }
}

// A number under which the shell reaches `handler`; `once` frees it after the first message.
export function transformCallback(handler: Callback, once = false): number {
  const id = nextCallback++;
  callbacks.set(id, (event, payload) => {
    if (once) callbacks.delete(id);
    handler(event, payload);
  });
  return id;
}

export function unregisterCallback(id: number): void {
  callbacks.delete(id);
}

// Ordered messages from the shell to one handler.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage;
    this.id = transformCallback((_event, payload) => this.onmessage(payload as T));
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

// An object the shell holds for this page under a resource id; close() frees it.
export class Resource {
  constructor(readonly rid: number) {}

  close(): Promise<void> {
    return invoke('plugin:resources|close', { rid: this.rid });
  }
}
