// A fake browser peer connection for web tests: the test sets its states and the page's listeners hear the change.
type Listener = () => void;

export class FakePeerConnection {
  static created: FakePeerConnection[] = [];
  connectionState = 'new';
  iceConnectionState = 'new';
  signalingState = 'stable';
  closed = false;
  private readonly listeners = new Map<string, Set<Listener>>();

  constructor(readonly configuration: unknown) {
    FakePeerConnection.created.push(this);
  }

  addEventListener(name: string, fn: Listener): void {
    if (!this.listeners.has(name)) this.listeners.set(name, new Set());
    this.listeners.get(name)!.add(fn);
  }

  removeEventListener(name: string, fn: Listener): void {
    this.listeners.get(name)?.delete(fn);
  }

  close(): void {
    this.closed = true;
    this.connectionState = 'closed';
    this.iceConnectionState = 'closed';
    this.signalingState = 'closed';
  }

  setConnectionState(state: string): void {
    this.connectionState = state;
    for (const fn of this.listeners.get('connectionstatechange') ?? []) fn();
  }

  setIceConnectionState(state: string): void {
    this.iceConnectionState = state;
    for (const fn of this.listeners.get('iceconnectionstatechange') ?? []) fn();
  }
}
