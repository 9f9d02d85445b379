// A fake browser peer connection for web tests: the test sets its states and the page's listeners hear the change.
type Listener = (event?: unknown) => void;

// A sender of one track whose encodings the page switches on and off.
export class FakeSender {
  encodings: { active?: boolean }[] = [{ active: true }];
  constructor(readonly track: { kind: string } | null) {}
  getParameters() {
    return { encodings: this.encodings.map((e) => ({ ...e })) };
  }
  async setParameters(parameters: { encodings?: { active?: boolean }[] }): Promise<void> {
    this.encodings = parameters.encodings ?? [];
  }
}

export class FakePeerConnection {
  static created: FakePeerConnection[] = [];
  connectionState = 'new';
  iceConnectionState = 'new';
  signalingState = 'stable';
  closed = false;
  localDescription: { type: string; sdp?: string } | null = null;
  remoteDescription: { type: string; sdp?: string } | null = null;
  candidates: unknown[] = [];
  offerOptions: unknown[] = [];
  senders: FakeSender[] = [];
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

  async createOffer(options?: unknown): Promise<{ type: string; sdp: string }> {
    this.offerOptions.push(options ?? null);
    return { type: 'offer', sdp: `v=0\r\no=- ${this.offerOptions.length} 2 IN IP4 127.0.0.1\r\n` };
  }

  async setLocalDescription(description: { type: string; sdp?: string }): Promise<void> {
    this.localDescription = description;
    this.signalingState = 'have-local-offer';
  }

  async setRemoteDescription(description: { type: string; sdp?: string }): Promise<void> {
    this.remoteDescription = description;
    this.signalingState = description.type === 'offer' ? 'have-remote-offer' : 'stable';
  }

  async createAnswer(): Promise<{ type: string; sdp: string }> {
    return {
      type: 'answer',
      sdp: 'v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video0\r\n',
    };
  }

  async addIceCandidate(candidate: unknown): Promise<void> {
    this.candidates.push(candidate);
  }

  // Hands `event` to the page's listeners of `name` (such as 'track' or 'icecandidate').
  emit(name: string, event: unknown): void {
    for (const fn of this.listeners.get(name) ?? []) fn(event);
  }

  getSenders(): FakeSender[] {
    return this.senders;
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
