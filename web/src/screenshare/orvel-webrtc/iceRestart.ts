// Turns a path whose ICE failed into an ICE-restart offer on the best key of that participant, or says why not.
// A student's receive path from its teacher under a video baseline asks the teacher for a fresh offer instead.
// Each outcome is logged once per reason and peer. Page thread.
import { realtimeReceiveKey, sendKey, thumbnailReceiveKey } from '../peers/peerKeys';
import type { PathTables } from './pathTables';

export interface IceFailureResult {
  status: 'restarted' | 'skipped' | 'failed';
  peerKey: string;
  reason: string;
  details: Record<string, unknown>;
}

export interface IceRestartHost {
  tables: PathTables;
  roomId(): number | null;
  clientId(): string;
  isTeacher(): boolean;
  // How an offer goes to a participant; null without a signalling client.
  offerSender():
    | ((
        toId: string,
        description: { type: 'offer'; sdp: string },
        metadata: Record<string, unknown>,
      ) => Promise<boolean>)
    | null;
  hasDeferredCleanup(participantId: string): boolean;
  baselineOf(participantId: string): string | null;
  dispatchRecoveryRequestOffer(participantId: string, source: string): unknown;
  sanitizeOffer(sdp: string): string;
  // False when the negotiation authority forbids the teacher a direct media offer to this student.
  mediaOfferAllowed(participantId: string, peerKey: string): boolean;
  now(): number;
  log(message: string, details: Record<string, unknown>): void;
}

const CLOSED = 'closed';
export const STUDENT_RECV_RESTART_SOURCE = 'orvel_student_recv_ice_restart_request_teacher_offer';

// The participant's keys, the requested key's family first.
function candidateKeys(participantId: string, peerKey: string): string[] {
  const send = sendKey(participantId);
  const thumb = thumbnailReceiveKey(participantId);
  const realtime = realtimeReceiveKey(participantId);
  if (peerKey.startsWith('send-')) return [send, thumb, realtime];
  if (peerKey.startsWith('recv-rt-')) return [realtime, thumb, send];
  return [thumb, realtime, send];
}

export class IceRestart {
  private readonly logged = new Set<string>();

  constructor(private readonly host: IceRestartHost) {}

  // Forgets the failure records of a participant (its ICE came back, or it left).
  forget(participantId: string): void {
    for (const entry of [...this.logged]) if (entry.startsWith(`${participantId}|`)) this.logged.delete(entry);
  }

  async handle(participantId: string, state: string, peerKey: string): Promise<IceFailureResult> {
    const result = await this.decide(participantId, peerKey);
    const entry = `${participantId}|${result.peerKey}|${result.status}|${result.reason}`;
    if (!this.logged.has(entry)) {
      this.logged.add(entry);
      this.host.log('ICE connection failure handled', { participantId, state, ...result });
    }
    return result;
  }

  private async decide(participantId: string, peerKey: string): Promise<IceFailureResult> {
    const { tables } = this.host;
    const skipped = (reason: string, details: Record<string, unknown> = {}): IceFailureResult => ({
      status: 'skipped',
      peerKey,
      reason,
      details,
    });
    if (this.host.roomId() === null || !this.host.clientId()) return skipped('cleanup_in_progress');
    const pc = tables.peerConnections.get(peerKey);
    if (!pc) {
      if (this.host.hasDeferredCleanup(participantId)) return skipped('peer_cleanup_deferred');
      const others = candidateKeys(participantId, peerKey).some((key) => tables.peerConnections.has(key));
      return skipped(others ? 'cleanup_in_progress' : 'peer_missing_from_service');
    }
    if ([pc.connectionState, pc.signalingState, pc.iceConnectionState].includes(CLOSED))
      return skipped('peer_already_closed');
    if (this.host.hasDeferredCleanup(participantId)) return skipped('cleanup_in_progress');
    const teacherPeer = !this.host.isTeacher() && participantId.startsWith('teacher-');
    if (teacherPeer && peerKey.startsWith('send-')) {
      const receiving = [thumbnailReceiveKey(participantId), realtimeReceiveKey(participantId)].some((key) =>
        tables.peerConnections.has(key),
      );
      if (receiving) return skipped('no_current_authoritative_path');
    }
    if (
      teacherPeer &&
      peerKey === thumbnailReceiveKey(participantId) &&
      this.host.baselineOf(participantId) === 'video'
    ) {
      this.host.dispatchRecoveryRequestOffer(participantId, STUDENT_RECV_RESTART_SOURCE);
      return skipped('remote_offer_recovery_requested');
    }

    // Only the participant's send and receive paths restart ICE; a path outside them (a student's teacher-share
    // connection) has none to restart.
    const key = candidateKeys(participantId, peerKey).find((k) => tables.peerConnections.has(k));
    if (!key) return skipped('peer_missing_from_service');
    return this.restart(participantId, key);
  }

  private async restart(participantId: string, key: string): Promise<IceFailureResult> {
    const { tables } = this.host;
    const result = (status: IceFailureResult['status'], reason: string, details: Record<string, unknown> = {}) => ({
      status,
      peerKey: key,
      reason,
      details,
    });
    const pc = tables.peerConnections.get(key)!;
    if (!pc.createOffer || !pc.setLocalDescription) return result('failed', 'peer_connection_missing');
    const send = this.host.offerSender();
    if (!send) return result('failed', 'signaling_unavailable');
    const sendsMedia = (pc.getSenders?.() ?? []).some((sender) => sender.track !== null);
    if (this.host.isTeacher() && sendsMedia && !this.host.mediaOfferAllowed(participantId, key)) {
      return result('skipped', 'media_offer_forbidden_by_authority');
    }
    try {
      // A path that sends nothing only receives: a receive path asks for video, a data-only path for nothing.
      const dataOnly = key.startsWith('send-') || tables.localOfferMetadataByPeer.get(key)?.mLine === 'application:0';
      const options = sendsMedia
        ? { iceRestart: true }
        : { iceRestart: true, offerToReceiveAudio: false, offerToReceiveVideo: !dataOnly };
      const offer = await pc.createOffer(options);
      const sdp = this.host.sanitizeOffer(offer.sdp ?? '');
      await pc.setLocalDescription({ type: 'offer', sdp });
      const metadata = { intent: 'ice-restart', iceRestart: true, peerKey: key, sentAt: this.host.now() };
      tables.localOfferMetadataByPeer.set(key, metadata);
      tables.lastOfferSentTime.set(key, this.host.now());
      tables.answerRoutePins.set(participantId, key);
      if (!(await send(participantId, { type: 'offer', sdp }, metadata))) {
        tables.answerRoutePins.delete(participantId);
        tables.localOfferMetadataByPeer.delete(key);
        tables.lastOfferSentTime.delete(key);
        throw new Error(`Failed to send ICE restart offer to: ${participantId}`);
      }
      return result('restarted', 'ice_restart_offer_sent');
    } catch (error) {
      return result('failed', 'restart_exception', { error: error instanceof Error ? error.message : String(error) });
    }
  }
}
