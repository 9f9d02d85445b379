import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LaneAddress, LaneSnapshot } from '../native-broadcast/commands';
import { BATCH_MISMATCH, LaneRuntime, type LaneRuntimeBinding, type WatchAction } from './laneRuntime';

const LANE = 'surveillance-thumbnail';
const at = (peerId: string, generation: number): LaneAddress => ({ peerId, lane: LANE, generation });
const snap = (peerId: string, generation: number, state: string): LaneSnapshot => ({
  ...at(peerId, generation),
  engine: 'libdatachannel',
  owner: 'libdatachannel',
  state,
});

function binding(overrides: Partial<LaneRuntimeBinding> = {}): LaneRuntimeBinding {
  return {
    ensureLane: vi.fn(async (address: LaneAddress) => snap(address.peerId, address.generation, 'negotiating')),
    applyRemoteDescription: vi.fn(async () => null),
    addRemoteIceCandidate: vi.fn(async (address: LaneAddress) =>
      snap(address.peerId, address.generation, 'connecting'),
    ),
    drainLocalSignals: vi.fn(async () => []),
    drainReceivedPayloads: vi.fn(async () => []),
    snapshot: vi.fn(async () => null),
    sendBinary: vi.fn(async () => true),
    closeLane: vi.fn(async () => null),
    onLaneReady: vi.fn(() => () => undefined),
    ...overrides,
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('lane runtime facade', () => {
  it('normalises snapshots and never lets a lower generation replace a higher one', async () => {
    const runtime = new LaneRuntime(binding());
    const first = await runtime.ensureLane(at('s1', 4), null, null, 'attach');
    expect(first).toEqual({
      peerId: 's1',
      lane: LANE,
      generation: 4,
      engine: 'libdatachannel',
      owner: 'libdatachannel',
      state: 'negotiating',
      peerConnectionState: null,
      inboundDataChannelCount: 0,
      outboundDataChannelOpen: false,
      lastDataChannelError: null,
      pendingIceCount: 0,
      pendingRemoteIceCount: 0,
      remoteIceFailureCount: 0,
      lastRemoteIceFailureReason: null,
      pendingPayloadCount: 0,
    });
    await runtime.addRemoteIceCandidate(at('s1', 3), { candidate: 'c' });
    expect(runtime.getSnapshot('s1')).toMatchObject({ generation: 4, state: 'negotiating' });
    await runtime.addRemoteIceCandidate(at('s1', 4), { candidate: 'c' });
    expect(runtime.getSnapshot('s1')).toMatchObject({ generation: 4, state: 'connecting' });
    await runtime.closeLane(at('s1', 3), 'old');
    expect(runtime.getSnapshot('s1')?.generation).toBe(4);
    await runtime.closeLane(at('s1', 4), 'left');
    expect(runtime.getSnapshot('s1')).toBeNull();
  });

  it('drains with the combined tick for a real generation, else drains and refreshes the snapshot', async () => {
    const drainTick = vi.fn(async (address: LaneAddress) => ({
      payloads: [{ ...address, payload: [1, 2], receivedAtMs: 9 }],
      snapshot: snap(address.peerId, address.generation, 'open'),
    }));
    const withTick = binding({ drainTick });
    const ticked = await new LaneRuntime(withTick).drainReceivedPayloads(at('s1', 2));
    expect(ticked.payloads[0].payload).toEqual(new Uint8Array([1, 2]));
    expect(ticked.snapshot?.state).toBe('open');
    expect(withTick.drainReceivedPayloads).not.toHaveBeenCalled();

    const plain = binding({ drainTick, snapshot: vi.fn(async () => snap('s1', 0, 'open')) });
    await new LaneRuntime(plain).drainReceivedPayloads(at('s1', 0));
    expect(drainTick).toHaveBeenCalledTimes(1);
    expect(plain.drainReceivedPayloads).toHaveBeenCalledTimes(1);
    expect(plain.snapshot).toHaveBeenCalledTimes(1);
  });

  it('batches the drain in one call and flags an entry that names another target', async () => {
    const drainTickBatch = vi.fn(async (targets: LaneAddress[]) => [
      { ...targets[0], payloads: [], snapshot: snap('a', 1, 'open'), error: null },
      { ...targets[1], generation: 9, payloads: [], snapshot: null, error: null },
    ]);
    const results = await new LaneRuntime(binding({ drainTickBatch })).drainReceivedPayloadsBatch([
      at('a', 1),
      at('b', 2),
      at('c', 3),
    ]);
    expect(drainTickBatch).toHaveBeenCalledTimes(1);
    expect(results.map((r) => [r.peerId, r.generation, r.error])).toEqual([
      ['a', 1, null],
      ['b', 2, BATCH_MISMATCH],
      ['c', 3, BATCH_MISMATCH],
    ]);
  });

  it('without a batch command drains each target and keeps a failure to its target', async () => {
    const drainReceivedPayloads = vi.fn(async (address: LaneAddress) => {
      if (address.peerId === 'b') throw new Error('lane gone');
      return [];
    });
    const results = await new LaneRuntime(binding({ drainReceivedPayloads })).drainReceivedPayloadsBatch([
      at('a', 1),
      at('b', 1),
    ]);
    expect(results.map((r) => r.error)).toEqual([null, 'lane gone']);
  });

  it('sends only with a snapshot, refreshing it unless the lane is known open', async () => {
    const b = binding();
    const runtime = new LaneRuntime(b);
    expect(await runtime.sendBinary(at('s1', 1), new Uint8Array([1]))).toBe(false);
    expect(b.sendBinary).not.toHaveBeenCalled();

    b.snapshot = vi.fn(async () => snap('s1', 1, 'open'));
    expect(await runtime.sendJson(at('s1', 1), { note: '학생' })).toBe(true);
    expect(await runtime.sendBinary(at('s1', 1), new Uint8Array([2]))).toBe(true);
    expect(b.snapshot).toHaveBeenCalledTimes(1);
    expect(new TextDecoder().decode(vi.mocked(b.sendBinary).mock.calls[0][1])).toBe('{"note":"학생"}');
  });

  it('watches a lane until it opens, or times out once', async () => {
    let state = 'connecting';
    const runtime = new LaneRuntime(binding({ snapshot: vi.fn(async () => snap('s1', 1, state)) }));
    const satisfied = vi.fn();
    const timedOut = vi.fn();
    const decide = (s: { state: string } | null): WatchAction => (s?.state === 'open' ? 'satisfied' : 'wait');
    runtime.watchOpen({
      peerId: 's1',
      generation: 1,
      decide,
      timeoutMs: 1_000,
      onSatisfied: satisfied,
      onTimeout: timedOut,
    });
    await vi.advanceTimersByTimeAsync(350);
    state = 'open';
    await vi.advanceTimersByTimeAsync(100);
    expect(satisfied).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(timedOut).not.toHaveBeenCalled();

    state = 'connecting';
    runtime.watchOpen({
      peerId: 's1',
      generation: 1,
      decide,
      timeoutMs: 1_000,
      onSatisfied: satisfied,
      onTimeout: timedOut,
    });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(timedOut).toHaveBeenCalledTimes(1);

    runtime.watchOpen({
      peerId: 's1',
      generation: 1,
      decide,
      timeoutMs: 1_000,
      onSatisfied: satisfied,
      onTimeout: timedOut,
    });
    runtime.clearAllWatchdogs();
    state = 'open';
    await vi.advanceTimersByTimeAsync(2_000);
    expect(satisfied).toHaveBeenCalledTimes(1);
    expect(timedOut).toHaveBeenCalledTimes(1);
  });

  it('refuses any lane but the surveillance thumbnail lane by its text', async () => {
    const b = binding();
    const runtime = new LaneRuntime(b);
    const text = 'Orvel libdatachannel runtime supports surveillance-thumbnail only: status';
    const other = { peerId: 's1', lane: 'status', generation: 1 };
    await expect(runtime.ensureLane(other, null, null, 'x')).rejects.toThrow(text);
    await expect(runtime.sendBinary(other, new Uint8Array())).rejects.toThrow(text);
    await expect(runtime.drainReceivedPayloadsBatch([other])).rejects.toThrow(text);
    expect(() => runtime.getSnapshot('s1', 'status')).toThrow(text);
    expect(b.ensureLane).not.toHaveBeenCalled();
  });
});
