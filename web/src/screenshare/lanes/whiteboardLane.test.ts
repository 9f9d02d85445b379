import { describe, expect, it, vi } from 'vitest';
import { WhiteboardLane, type WhiteboardCarrierLike, type WhiteboardChannelLike } from './whiteboardLane';

class FakeChannel implements WhiteboardChannelLike {
  readyState = 'connecting';
  binaryType = 'blob';
  readonly sent: string[] = [];
  private readonly handlers = new Map<string, ((event: { data: unknown }) => void)[]>();
  constructor(readonly label: string) {}
  send(data: string) {
    if (this.readyState !== 'open') throw new Error('not open');
    this.sent.push(data);
  }
  close() {
    this.readyState = 'closed';
    this.fire('close');
  }
  addEventListener(name: string, fn: (event: { data: unknown }) => void) {
    this.handlers.set(name, [...(this.handlers.get(name) ?? []), fn]);
  }
  fire(name: string, data?: unknown) {
    if (name === 'open') this.readyState = 'open';
    for (const fn of this.handlers.get(name) ?? []) fn({ data });
  }
}

function carrier(overrides: Partial<WhiteboardCarrierLike> = {}) {
  const channels: FakeChannel[] = [];
  const pc: WhiteboardCarrierLike & { channels: FakeChannel[] } = {
    connectionState: 'connected',
    signalingState: 'stable',
    localDescription: { sdp: 'v=0\r\nm=video 9\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n' },
    remoteDescription: null,
    sctp: null,
    createDataChannel: (label: string) => {
      const channel = new FakeChannel(label);
      channels.push(channel);
      return channel;
    },
    channels,
    ...overrides,
  };
  return pc;
}

describe('whiteboard lane', () => {
  it('queues strokes until the channel opens, reports them sent, and delivers them in order on open', () => {
    const pc = carrier();
    const lane = new WhiteboardLane((key) => (key === 'send-whiteboard-1' ? pc : null));
    expect(lane.sendStrokeMessage('whiteboard-1', { points: [1, 2] })).toBe(true);
    expect(lane.sendUndoMessage('whiteboard-1', { id: 'x' })).toBe(true);
    const [channel] = pc.channels;
    expect(pc.channels).toHaveLength(1);
    expect(channel.label).toBe('whiteboard-control');
    expect(channel.binaryType).toBe('arraybuffer');
    expect(channel.sent).toEqual([]);
    channel.fire('open');
    expect(channel.sent.map((text) => JSON.parse(text))).toEqual([
      { type: 'drawing-stroke', payload: { points: [1, 2] } },
      { type: 'drawing-undo', payload: { id: 'x' } },
    ]);
    const image = { type: 'drawing-image-add' as const, id: 'i1', src: 'data:' };
    expect(lane.sendImageMessage('whiteboard-1', image)).toBe(true);
    expect(JSON.parse(channel.sent[2])).toEqual(image);
  });

  // [case, send connection, receive connection, carried]
  it.each<[string, Partial<WhiteboardCarrierLike> | null, Partial<WhiteboardCarrierLike> | null, boolean]>([
    ['an application section on the send connection', {}, null, true],
    ['an application section on the receive connection', null, {}, true],
    ['only an SCTP transport', { localDescription: { sdp: 'm=video 9' }, sctp: {} }, null, true],
    ['no data section', { localDescription: { sdp: 'm=video 9' } }, null, false],
    ['a closed connection', { connectionState: 'closed' }, null, false],
    ['no connection', null, null, false],
  ])('a channel needs a carrier: %s', (_case, send, recv, carried) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const connections = { 'send-s1': send && carrier(send), 'recv-s1': recv && carrier(recv) };
    const lane = new WhiteboardLane((key) => connections[key as keyof typeof connections]);
    expect(lane.ensureDataChannel('s1') !== null).toBe(carried);
    expect(lane.sendClearMessage('s1', {})).toBe(carried);
    expect(lane.getChannelCount()).toBe(carried ? 1 : 0);
    expect(warn).toHaveBeenCalledTimes(carried ? 0 : 2);
    warn.mockRestore();
  });

  it('reuses an open or connecting channel of either direction', () => {
    const pc = carrier();
    const lane = new WhiteboardLane(() => pc);
    const received = new FakeChannel('whiteboard-control');
    lane.registerDataChannel('s1', received, 'recv');
    expect(lane.ensureDataChannel('s1')).toBe(received);
    received.close();
    expect(lane.getChannelCount()).toBe(0);
    expect(lane.ensureDataChannel('s1')).toBe(pc.channels[0]);
  });

  it('dispatches received drawings to the listeners of their type until they unsubscribe', () => {
    const lane = new WhiteboardLane(() => null);
    const channel = new FakeChannel('whiteboard-control');
    lane.registerDataChannel('whiteboard-7', channel, 'recv');
    const strokes = vi.fn();
    const clears = vi.fn();
    const images = vi.fn();
    const stopStrokes = lane.onStroke(strokes);
    lane.onClear(clears);
    lane.onImage(images);
    const bytes = (value: unknown) => new TextEncoder().encode(JSON.stringify(value)).buffer;
    channel.fire('message', bytes({ type: 'drawing-stroke', payload: { p: 1 } }));
    channel.fire('message', JSON.stringify({ type: 'drawing-clear', payload: null }));
    channel.fire('message', JSON.stringify({ type: 'drawing-image-delete', id: 'i' }));
    channel.fire('message', 'not json');
    channel.fire('message', JSON.stringify({ type: 'chat', payload: 1 }));
    stopStrokes();
    channel.fire('message', JSON.stringify({ type: 'drawing-stroke', payload: { p: 2 } }));
    expect(strokes.mock.calls).toEqual([['whiteboard-7', { p: 1 }]]);
    expect(clears.mock.calls).toEqual([['whiteboard-7', null]]);
    expect(images.mock.calls).toEqual([['whiteboard-7', { type: 'drawing-image-delete', id: 'i' }]]);
  });

  it('closes a participant by direction and everything at the end', () => {
    const lane = new WhiteboardLane(() => null);
    const send = new FakeChannel('whiteboard-control');
    const recv = new FakeChannel('whiteboard-control');
    const other = new FakeChannel('whiteboard-control');
    lane.registerDataChannel('s1', send, 'send');
    lane.registerDataChannel('s1', recv, 'recv');
    lane.registerDataChannel('s2', other, 'send');
    lane.closeForParticipant('s1', 'recv');
    expect([send.readyState, recv.readyState, lane.getChannelCount()]).toEqual(['connecting', 'closed', 2]);
    lane.closeForParticipant('s1');
    expect(lane.getChannelCount()).toBe(1);
    lane.closeAll();
    expect([other.readyState, lane.getChannelCount()]).toEqual(['closed', 0]);
    expect(lane.isWhiteboardChannel(other)).toBe(true);
    expect(lane.isWhiteboardChannel({ label: 'surveillance-thumbnail' })).toBe(false);
  });
});
