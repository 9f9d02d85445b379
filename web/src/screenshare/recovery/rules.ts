// Small classification rules the native-path service shares between its recovery and teardown roads.
import type { NativeSwitches } from '../orvel-webrtc/switches';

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
function countOf(mode: string): number | null {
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

export function isSurveillanceIceRecord(record: { subtype?: unknown; metadata?: unknown } | null | undefined): boolean {
  if (!record) return false;
  if (record.subtype === 'surveillance_ice') return true;
  const metadata = record.metadata as { phase?: unknown } | null | undefined;
  return metadata?.phase === 'SURVEILLANCE';
}

export const surveillanceAttemptKind = (
  previousBaseline: string | null,
  targetBaseline: string,
): 'restore' | 'startup' => (previousBaseline === 'video' && targetBaseline === 'dc-only' ? 'restore' : 'startup');

// The desktop shell on Windows is the shell that carries the native engine: the native gate, never the user agent.
export const isWindowsDesktopShell = (switches: Pick<NativeSwitches, 'gate'>): boolean => switches.gate;

export interface SurveillanceReturnWindow {
  monitoring: boolean;
  realtimeMode: boolean;
  selectedStreamId: string | null;
  endsAt: number | null;
}

export const isSurveillanceReturnWindowActive = (window: SurveillanceReturnWindow, now: number): boolean =>
  window.monitoring &&
  !window.realtimeMode &&
  window.selectedStreamId === null &&
  window.endsAt !== null &&
  now < window.endsAt;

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

// A room notice that a later one may have replaced: dismissing an old one leaves the newer in place.
export class StaleNoticeGuard {
  private current = 0;

  show(display: () => void): number {
    this.current += 1;
    display();
    return this.current;
  }

  dismiss(token: number, hide: () => void): boolean {
    if (token !== this.current) return false;
    hide();
    return true;
  }
}
