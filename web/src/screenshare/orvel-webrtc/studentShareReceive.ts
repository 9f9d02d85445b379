// A student's side of a teacher's share on the service's connections: the receive connection's track and candidates,
// the session each share offer names, and the teardown when the teacher ends its share. Page thread.
import { parseRecvShareKey } from '../teacher-share/ids';
import type { TeacherShareReception } from '../receivers/teacherShareReception';
import type { SignalingRecord } from '../signaling';
import type { IceCandidateLike } from '../signaling/signalingTypes';
import type { OrvelHost } from './collaborators';
import type { IncomingNegotiationHandlers } from './negotiation/incomingNegotiation';
import type { ParticipantCleanup } from './participantLeft';
import type { PeerConnectionLike } from './pathTables';

const TAG = '[OrvelWebRTCService]';

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class StudentShareReceive {
  constructor(
    private readonly host: OrvelHost,
    private readonly log: Pick<Console, 'warn'>,
    private readonly reception: TeacherShareReception,
    private readonly negotiation: IncomingNegotiationHandlers,
    private readonly participants: ParticipantCleanup,
  ) {}

  // A student's connection for the teacher's share: the teacher's video track feeds the projection its receiver
  // renders, and the student's own candidates go back to the teacher as teacher-share candidates.
  wire(teacherId: string, peerKey: string, pc: PeerConnectionLike): void {
    pc.addEventListener('track', (event: unknown) => {
      const { track, streams, receiver } = event as unknown as {
        track: MediaStreamTrack;
        streams: readonly MediaStream[];
        receiver?: RTCRtpReceiver;
      };
      if (track?.kind !== 'video' || this.host.tables.peerConnections.get(peerKey) !== pc) return;
      const stream = streams?.[0] ?? new MediaStream([track]);
      this.reception.onTeacherVideoTrack(teacherId, pc, stream, track, receiver);
    });
    pc.addEventListener('icecandidate', (event: unknown) => {
      const candidate = (event as unknown as { candidate: RTCIceCandidate | null }).candidate;
      if (!candidate?.candidate || this.host.tables.peerConnections.get(peerKey) !== pc) return;
      const metadata = this.negotiation.remoteOfferMetadataByPeer.get(peerKey);
      const sessionId = this.host.sessionId();
      const signaling = this.host.signaling();
      if (!metadata || !sessionId || !signaling) return;
      const local = candidate.toJSON() as IceCandidateLike;
      if (this.host.interop) {
        void this.host.interop.forwardLocalIceCandidateWithInteropPolicy(teacherId, local, peerKey, metadata);
        return;
      }
      const sent = signaling.sendTeacherShareIceCandidate?.(
        sessionId,
        teacherId,
        candidate.toJSON() as Record<string, unknown>,
        metadata,
      );
      if (sent === false) this.log.warn(`${TAG} Teacher-share candidate not sent`, { teacherId, peerKey });
    });
  }

  noteIncoming(record: SignalingRecord): void {
    const m = (record.negotiationMetadata ?? {}) as Record<string, unknown>;
    if (this.host.isTeacher() || typeof m.teacherShareSessionId !== 'string') return;
    // The share session the offer names is pending until its stream arrives.
    this.host.receiveGuard.registerIncomingSession(record.fromId, m, 'pending', 'teacher_share_offer');
    this.reception.noteIncomingSession(record.fromId, {
      teacherShareSessionId: m.teacherShareSessionId,
      contractSessionId: typeof m.contractSessionId === 'string' ? m.contractSessionId : null,
      activeLaneId: typeof m.activeLaneId === 'string' ? m.activeLaneId : null,
      lineageId: typeof m.lineageId === 'string' ? m.lineageId : null,
      epoch: typeof m.epoch === 'number' ? m.epoch : null,
    });
  }

  // The teacher ended its share: the student notes it and ends that teacher's share scope at once, so the receiver
  // goes back to waiting instead of holding the last frame.
  onStop(record: SignalingRecord): void {
    const teacherId = record.fromId;
    if (this.host.isTeacher() || !this.host.fromRoomHost(record, 'stop')) return;
    const m = (record.negotiationMetadata ?? {}) as Record<string, unknown>;
    const shareSessionId = typeof m.teacherShareSessionId === 'string' ? m.teacherShareSessionId : null;
    this.reception.noteStopSignal(teacherId, shareSessionId);
    try {
      for (const key of [...this.host.tables.peerConnections.keys()]) {
        if (parseRecvShareKey(key)?.participantId !== teacherId) continue;
        this.host.closePeer(key, this.host.tables.peerConnections.get(key)!);
        this.host.tables.peerConnections.delete(key);
        this.host.tables.dataChannels.get(key)?.close();
        this.host.tables.dataChannels.delete(key);
        this.host.tables.clearKeyState(key);
      }
      this.host.records.clear(teacherId);
      this.participants.terminateCanonically(teacherId, String(record.reason ?? 'teacher_share_stop_signaled'), {
        finalize: false,
        clearBaseline: false,
      });
    } catch (error) {
      this.log.warn(
        `${TAG} Student teardown after teacher share stop threw (frozen last frame likely)`,
        errorText(error),
      );
    }
  }
}
