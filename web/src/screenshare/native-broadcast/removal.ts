// Removing one student's native peer, and ending the whole broadcast. Page thread.
import { classifyTerminationReason } from '../../services/classroom';
import { sendKey } from '../peers/peerKeys';
import type { FaultClass, NativeAuthorityResync } from './authorityResync';
import { TAG, type TeacherSendContext } from './context';
import type { NativeBroadcastIceQueue } from './iceQueue';

// The fault class a removal reason stands for.
export function removalFaultClass(reason: string): FaultClass {
  if (/cleanup|setup_reset|recovery_reset|desync|removed_recently|recently_removed/.test(reason)) {
    return 'removed-recently';
  }
  if (reason.includes('wrong_generation')) return 'wrong-generation';
  if (reason.includes('missing_offer_metadata')) return 'true-unknown';
  return 'authority-denied';
}

export class NativeBroadcastPeerRemoval {
  // Set while the whole broadcast ends: single removals raise no faults then.
  private suppressFaults = false;

  constructor(
    private readonly ctx: TeacherSendContext,
    private readonly iceQueue: NativeBroadcastIceQueue,
    private readonly resync: NativeAuthorityResync,
  ) {}

  async removePeerStateAndWait(
    id: string,
    reason: string,
    options: { ignoreBaselineAuthority?: boolean } = {},
  ): Promise<boolean> {
    const ctx = this.ctx;
    if (!options.ignoreBaselineAuthority && !ctx.deps.scope.previewOwnershipCleanup(id, reason)) return false;
    const before = ctx.setup.trackedState(id);
    const hadPendingIce = this.iceQueue.hasPendingIce(id);
    ctx.setup.removeFromAll(id);
    ctx.intents.delete(id);
    this.iceQueue.deletePeerQueue(id);
    ctx.authority.noteChange(id);
    if (before !== 'none' || hadPendingIce) ctx.authority.recordRemoval(id, reason, before, hadPendingIce);
    if (!this.suppressFaults) {
      this.resync.notifyFault({
        studentId: id,
        source: `removeNativeTeacherBroadcastPeerState:${reason}`,
        reasonClass: removalFaultClass(reason),
        fallbackPossible: true,
      });
    }
    ctx.negotiation.clear(sendKey(id));
    const sessionId = ctx.controller.getSessionId() ?? ctx.sessionId();
    if (sessionId) {
      try {
        await ctx.controller.removePeer(sessionId, id);
      } catch (error) {
        console.warn(`${TAG} Failed to remove native broadcast peer:`, error);
      }
    }
    ctx.host.quality.scheduleRefresh(`native-broadcast-peer-removed:${reason}`);
    return true;
  }

  removePeerState(id: string, reason: string, options: { ignoreBaselineAuthority?: boolean } = {}): void {
    void this.removePeerStateAndWait(id, reason, options);
  }

  async cleanupAllPeers(options: { semantic?: string; reason?: string } = {}): Promise<void> {
    const semantic = options.semantic ?? 'terminate';
    const reason = options.reason ?? 'native_broadcast_cleanup';
    const ctx = this.ctx;
    const { setup } = ctx;
    const known = [...new Set([...setup.knownIds(), ...this.iceQueue.studentIds()])];
    const withState = new Set(known);
    for (const id of known) {
      const hadPendingIce = this.iceQueue.hasPendingIce(id);
      ctx.authority.recordRemoval(id, reason, setup.trackedState(id), hadPendingIce);
    }
    const activePeers = [...setup.active];
    const sessionId = ctx.controller.getSessionId() ?? ctx.sessionId();
    ctx.gate.setActive(false);
    setup.generation += 1;
    setup.clearSets();
    ctx.authority.clearTracking();
    ctx.intents.clear();
    this.iceQueue.clear();
    ctx.host.browserFrameProducer.stop();
    if (sessionId) {
      this.suppressFaults = true;
      try {
        for (const id of activePeers) {
          await ctx.controller.removePeer(sessionId, id).catch((error) => {
            console.warn(`${TAG} Failed to remove native broadcast peer:`, error);
          });
        }
      } finally {
        this.suppressFaults = false;
      }
      try {
        await ctx.controller.resetSession(sessionId);
      } catch (error) {
        console.warn(`${TAG} FAILED_RESET_NATIVE_BROADCAST_SESSION`, { sessionId, error });
      }
    }
    // A residue reset leaves the students free to come back; otherwise the reason says whether the end is final.
    const { useCase } = classifyTerminationReason(
      reason,
      semantic === 'residue-reset' ? { terminalOverride: false } : {},
    );
    for (const id of withState) ctx.deps.scope.terminate(id, useCase, reason);
    for (const key of ctx.negotiation.keysOf()) {
      if (/^send-(student-|special-room-)/.test(key)) ctx.negotiation.clear(key);
    }
    ctx.host.statisticsMonitor.stop(reason);
    ctx.host.dropNativeBroadcastListeners();
    ctx.controller.disable();
  }
}
