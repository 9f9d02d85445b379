// The keys under which the WebRTC services keep their peers, the lane each key falls in, and the rules that go from
// a key to its participant and to the keys of the opposite direction. Pure; any thread.
import { isShareKey, parseRecvShareKey, RECV_SHARE_PREFIX, TEACHER_ID_PREFIX } from '../teacher-share/ids';

export type MediaLane = 'thumbnail' | 'realtime' | 'share' | 'whiteboard';
export const MEDIA_LANES: readonly MediaLane[] = ['thumbnail', 'realtime', 'share', 'whiteboard'];
export type ReceiveScope = 'thumbnail' | 'realtime';

const SEND = 'send-';
const RECV = 'recv-';
const RECV_RT = 'recv-rt-';
const WHITEBOARD = 'whiteboard-';

export const sendKey = (participantId: string) => `${SEND}${participantId}`;
export const thumbnailReceiveKey = (participantId: string) => `${RECV}${participantId}`;
export const realtimeReceiveKey = (participantId: string) => `${RECV_RT}${participantId}`;

export function laneOfKey(key: string): MediaLane {
  if (key.startsWith(WHITEBOARD)) return 'whiteboard';
  if (key.startsWith(RECV_SHARE_PREFIX)) return 'share';
  if (isShareKey(key)) return 'share';
  if (key.startsWith(TEACHER_ID_PREFIX)) return 'share';
  if (key.startsWith(RECV_RT)) return 'realtime';
  return 'thumbnail';
}

export const isRealtimeReceiveKey = (key: string) => key.startsWith(RECV_RT);
export const isThumbnailReceiveKey = (key: string) =>
  key.startsWith(RECV) && !key.startsWith(RECV_RT) && !key.startsWith(RECV_SHARE_PREFIX);
export const isVideoReceiveKey = (key: string) => isThumbnailReceiveKey(key) || isRealtimeReceiveKey(key);

export const receiveKeyFor = (participantId: string, scope: ReceiveScope | string) =>
  scope === 'realtime' ? realtimeReceiveKey(participantId) : thumbnailReceiveKey(participantId);

export interface LifecycleDescriptorLike {
  runtimeScope?: string | null;
  baseline?: string | null;
  phase?: string | null;
}

export function scopeOfDescriptor(descriptor: LifecycleDescriptorLike): string {
  if (descriptor.runtimeScope) return descriptor.runtimeScope;
  return descriptor.baseline === 'video' || descriptor.phase === 'REALTIME' ? 'realtime' : 'thumbnail';
}

// The preferred scope's key first, then the other; without a preference thumbnail first.
export function candidateReceiveKeys(participantId: string, preferredScope?: ReceiveScope | null): string[] {
  const order: ReceiveScope[] = preferredScope === 'realtime' ? ['realtime', 'thumbnail'] : ['thumbnail', 'realtime'];
  return [...new Set(order.map((scope) => receiveKeyFor(participantId, scope)))];
}

export function participantOfKey(key: string): string {
  const share = parseRecvShareKey(key);
  if (share) return share.participantId;
  if (key.startsWith(RECV_SHARE_PREFIX)) return '';
  if (key.startsWith(RECV_RT)) return key.slice(RECV_RT.length);
  if (key.startsWith(RECV) || key.startsWith(SEND)) return key.slice(5);
  return '';
}

export function pairedKeys(key: string): string[] {
  const participant = participantOfKey(key);
  if (!participant) return [];
  if (key.startsWith(SEND)) return candidateReceiveKeys(participant);
  if (isVideoReceiveKey(key) || parseRecvShareKey(key)) return [sendKey(participant)];
  return [];
}
