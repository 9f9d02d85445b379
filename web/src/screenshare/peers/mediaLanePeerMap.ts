// Peers by key, kept per media lane so that a lane can be listed, cleared or drained without touching the others.
// Page thread.
import { laneOfKey, MEDIA_LANES, type MediaLane } from './peerKeys';

export class MediaLanePeerMap<Peer> implements Iterable<[string, Peer]> {
  private readonly lanes = new Map<MediaLane, Map<string, Peer>>(MEDIA_LANES.map((lane) => [lane, new Map()]));

  private laneMap(key: string): Map<string, Peer> {
    return this.lanes.get(laneOfKey(key))!;
  }

  get size(): number {
    let total = 0;
    for (const lane of this.lanes.values()) total += lane.size;
    return total;
  }

  get(key: string): Peer | undefined {
    return this.laneMap(key).get(key);
  }

  has(key: string): boolean {
    return this.laneMap(key).has(key);
  }

  set(key: string, peer: Peer): this {
    this.laneMap(key).set(key, peer);
    return this;
  }

  delete(key: string): boolean {
    return this.laneMap(key).delete(key);
  }

  clear(): void {
    for (const lane of this.lanes.values()) lane.clear();
  }

  clearLane(lane: MediaLane): void {
    this.lanes.get(lane)!.clear();
  }

  laneKeys(lane: MediaLane): string[] {
    return [...this.lanes.get(lane)!.keys()];
  }

  // Hands each entry of the lane to `visit`, then removes it.
  drainLane(lane: MediaLane, visit: (peer: Peer, key: string) => void): void {
    const map = this.lanes.get(lane)!;
    for (const [key, peer] of [...map]) {
      visit(peer, key);
      map.delete(key);
    }
  }

  *entries(): IterableIterator<[string, Peer]> {
    for (const lane of MEDIA_LANES) yield* this.lanes.get(lane)!.entries();
  }

  *keys(): IterableIterator<string> {
    for (const [key] of this.entries()) yield key;
  }

  *values(): IterableIterator<Peer> {
    for (const [, peer] of this.entries()) yield peer;
  }

  forEach(visit: (peer: Peer, key: string) => void): void {
    for (const [key, peer] of this.entries()) visit(peer, key);
  }

  [Symbol.iterator](): IterableIterator<[string, Peer]> {
    return this.entries();
  }
}

const VIDEO_LANES = new Set<MediaLane>(['thumbnail', 'realtime']);

// Removes the thumbnail and realtime peers. A peer that is also held under a share or whiteboard key is not closed
// by the callback (a lane map), or its video entry is left alone (a plain map).
export function drainVideoLanes<Peer>(
  peers: MediaLanePeerMap<Peer> | Map<string, Peer>,
  visit: (peer: Peer, key: string) => void,
): void {
  if (peers instanceof MediaLanePeerMap) {
    const heldElsewhere = new Set<Peer>([
      ...peers.laneKeys('share').map((key) => peers.get(key)!),
      ...peers.laneKeys('whiteboard').map((key) => peers.get(key)!),
    ]);
    for (const lane of ['thumbnail', 'realtime'] as const) {
      peers.drainLane(lane, (peer, key) => {
        if (!heldElsewhere.has(peer)) visit(peer, key);
      });
    }
    return;
  }
  const otherLanePeers = new Set<Peer>();
  for (const [key, peer] of peers) if (!VIDEO_LANES.has(laneOfKey(key))) otherLanePeers.add(peer);
  for (const [key, peer] of [...peers]) {
    if (!VIDEO_LANES.has(laneOfKey(key)) || otherLanePeers.has(peer)) continue;
    visit(peer, key);
    peers.delete(key);
  }
}
