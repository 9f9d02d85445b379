// Small classification rules the native-path service shares between its recovery and teardown roads.

export type TransitionUseCase = 'initial-attach' | 'baseline-switch' | 'reattach';

export const isValidUseCase = (value: unknown): value is TransitionUseCase =>
  value === 'initial-attach' || value === 'baseline-switch' || value === 'reattach';

export interface BaselineLifecycleTuple {
  contractSessionId?: unknown;
  lineageId?: unknown;
  epoch?: unknown;
  activeLaneId?: unknown;
  authorityOwnerId?: unknown;
  baselineAuthorityKey?: unknown;
}

const text = (value: unknown) => typeof value === 'string' && value.trim() !== '';

// A baseline can be acted on only with its whole identity.
export function isCompleteLifecycleTuple(tuple: BaselineLifecycleTuple | null | undefined): boolean {
  if (!tuple) return false;
  return (
    text(tuple.contractSessionId) &&
    text(tuple.lineageId) &&
    typeof tuple.epoch === 'number' &&
    Number.isFinite(tuple.epoch) &&
    tuple.epoch > 0 &&
    text(tuple.activeLaneId) &&
    text(tuple.authorityOwnerId) &&
    text(tuple.baselineAuthorityKey)
  );
}

// "count:N": the number of students on screen; null for any other mode.
export function countOf(mode: string): number | null {
  const match = /^count:(\d+)$/.exec(mode);
  return match ? Number(match[1]) : null;
}

export function qualityModeAllowsRealtime(mode: string | null | undefined): boolean {
  if (!mode) return false;
  if (['realtime', 'low', 'medium', 'high', 'auto'].includes(mode)) return true;
  const count = countOf(mode);
  return count !== null && count <= 1;
}

export const isRealtimeSingleView = (mode: string | null | undefined): boolean =>
  mode === 'realtime' || mode === 'count:1';

export function isThumbnailQualityMode(mode: string | null | undefined): boolean {
  if (!mode) return false;
  if (mode === 'surveillance' || mode === 'thumbnail') return true;
  const count = countOf(mode);
  return count !== null && count > 1;
}

export interface PeerRecoveryPort {
  removeNativePeer(peerId: string): Promise<unknown> | unknown;
  broadcastActive(): boolean;
  recoverPeer(peerId: string): Promise<unknown> | unknown;
}

// A peer's native state goes first; it is set up again only while the broadcast runs and the caller still wants it.
export async function recoverNativePeer(
  port: PeerRecoveryPort,
  peerId: string,
  stillWanted: () => boolean,
): Promise<boolean> {
  await port.removeNativePeer(peerId);
  if (!port.broadcastActive() || !stillWanted()) return false;
  await port.recoverPeer(peerId);
  return true;
}
