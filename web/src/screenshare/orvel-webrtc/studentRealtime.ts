// A student's switch between thumbnails and realtime video to its teacher: the thumbnail capture pauses, a native
// realtime session captures the whole screen as H.264 over a native broadcast peer of its own, and its offer and
// local candidates go to the teacher through the signalling client; the teacher's answer and candidates reach the
// session through the negotiation. Ending realtime (asked for, or the capture or peer ended by itself) stops the
// session and resumes the thumbnails. A student never falls back to a display picker here. Page thread.
import type { NativeRealtimeSession, PathTables } from './pathTables';
import type { ThumbnailAdapter } from './laterParts';
import { isProducerFailure } from '../realtime';

const TAG = '[OrvelWebRTCService]';

export const STUDENT_REALTIME_PROFILE = { width: 1920, height: 1080, fps: 12, bitrate: 4_000_000 };

export const REALTIME_OFFER_METADATA = {
  peerRole: 'student-native-uplink-offerer',
  intent: 'student-uplink-primary',
  contract: 'student-uplink-primary',
  phase: 'REALTIME',
} as const;

export const realtimeSessionId = (roomId: number | null, clientId: string, teacherId: string) =>
  `sr-${roomId ?? ''}-${clientId}-${teacherId}`;

type LocalCandidate = { candidate?: string; sdpMid?: string | null; sdpMLineIndex?: number | null };

// The native session as this road drives it (the page's `StudentRealtimeNativeSession`).
export interface RealtimeSessionPort extends NativeRealtimeSession {
  start(params: {
    sessionId: string;
    teacherPeerId: string;
    width: number;
    height: number;
    fps: number;
    bitrate: number;
    onLocalIceCandidate(candidate: LocalCandidate): void;
    onPeerFailed?(): void;
    onEnded?(): void;
  }): Promise<string>;
  markOfferSignaled(): void;
  setTargetBitrate(bitsPerSecond: number): Promise<void>;
  pauseForWarm(): Promise<void>;
}

export interface RealtimeSignaling {
  sendOfferAsync(
    sessionId: string,
    toId: string,
    d: { type: 'offer'; sdp: string },
    m?: Record<string, unknown>,
  ): Promise<boolean>;
  sendIceCandidate(sessionId: string, toId: string, candidate: LocalCandidate, m?: Record<string, unknown>): unknown;
}

export interface StudentRealtimeHost {
  tables: PathTables;
  adapter: ThumbnailAdapter;
  createSession(): RealtimeSessionPort;
  signaling(): RealtimeSignaling | null;
  // The service's signalling session id.
  sessionId(): string | null;
  roomId(): number | null;
  clientId(): string;
  // The native realtime switch and the native gate.
  nativeRealtime(): boolean;
  sanitizeOffer(sdp: string): string;
  // The session ended by itself (capture ended, peer failed, start failed): thumbnails are back.
  onEndedBySession?(teacherId: string, reason: string): void;
  // The realtime offer went to the teacher; a session ended for any reason (after the thumbnails resumed).
  onOfferSent?(teacherId: string): void;
  onEnded?(teacherId: string, reason: string): void;
  log: Pick<Console, 'info' | 'warn' | 'error'>;
}

export class StudentRealtimeUplink {
  private readonly inFlight = new Set<string>();
  private readonly targetBitrateByTeacher = new Map<string, number>();

  constructor(private readonly host: StudentRealtimeHost) {}

  // True when a realtime session to the teacher runs (or already ran) after the call.
  async start(teacherId: string): Promise<boolean> {
    const { host } = this;
    const { tables } = host;
    if (tables.nativeRealtimeSendSessions.has(teacherId)) return true;
    if (this.inFlight.has(teacherId)) return false;
    if (!host.nativeRealtime()) {
      // The browser video path is not part of this uplink: the student keeps sending thumbnails.
      host.log.warn(`${TAG} Native realtime path off; staying on thumbnails`, { teacherId });
      return false;
    }
    const signaling = host.signaling();
    const signalingSession = host.sessionId();
    if (!signaling || !signalingSession) return false;
    this.inFlight.add(teacherId);
    const session = host.createSession();
    const realtimeId = realtimeSessionId(host.roomId(), host.clientId(), teacherId);
    try {
      await host.adapter.pauseForRealtime();
      const offer = await session.start({
        sessionId: realtimeId,
        teacherPeerId: teacherId,
        ...STUDENT_REALTIME_PROFILE,
        onLocalIceCandidate: (candidate) =>
          void signaling.sendIceCandidate(signalingSession, teacherId, candidate, { ...REALTIME_OFFER_METADATA }),
        onPeerFailed: () => void this.end(teacherId, session, 'peer_failed'),
        onEnded: () => void this.end(teacherId, session, 'capture_ended'),
      });
      const target = this.targetBitrateByTeacher.get(teacherId);
      if (target !== undefined) await session.setTargetBitrate(target);
      tables.nativeRealtimeSendSessions.set(teacherId, session);
      const sent = await signaling.sendOfferAsync(
        signalingSession,
        teacherId,
        { type: 'offer', sdp: host.sanitizeOffer(offer) },
        { ...REALTIME_OFFER_METADATA, sessionId: realtimeId },
      );
      if (!sent) host.log.warn(`${TAG} Native realtime offer not relayed`, { teacherId, realtimeId });
      else host.onOfferSent?.(teacherId);
      session.markOfferSignaled();
      return true;
    } catch (error) {
      // A capture producer that failed to start is not a reason to try another capture: its own report says why.
      const reason = isProducerFailure(error) ? 'producer_start_failed' : 'start_failed';
      host.log.error(`${TAG} Native realtime start failed; back to thumbnails`, {
        teacherId,
        reason,
        error: String(error),
      });
      await this.end(teacherId, session, reason);
      return false;
    } finally {
      this.inFlight.delete(teacherId);
    }
  }

  // Any mode other than realtime from the teacher.
  async stop(teacherId: string, reason = 'realtime_stopped'): Promise<void> {
    const session = this.host.tables.nativeRealtimeSendSessions.get(teacherId) as RealtimeSessionPort | undefined;
    if (session) await this.end(teacherId, session, reason);
  }

  // The teacher's cap for this uplink, kept for a session that starts later.
  async setTargetBitrate(teacherId: string, bitsPerSecond: number): Promise<void> {
    if (!Number.isFinite(bitsPerSecond) || bitsPerSecond <= 0) return;
    this.targetBitrateByTeacher.set(teacherId, bitsPerSecond);
    const session = this.host.tables.nativeRealtimeSendSessions.get(teacherId) as RealtimeSessionPort | undefined;
    await session?.setTargetBitrate(bitsPerSecond);
  }

  private async end(teacherId: string, session: RealtimeSessionPort, reason: string): Promise<void> {
    const { host } = this;
    const tables = host.tables;
    if (tables.nativeRealtimeSendSessions.get(teacherId) === session)
      tables.nativeRealtimeSendSessions.delete(teacherId);
    host.log.info(`${TAG} Native realtime session ends`, { teacherId, reason });
    try {
      await session.pauseForWarm();
      await session.stop();
    } catch (error) {
      host.log.warn(`${TAG} Native realtime session stop failed`, { teacherId, error: String(error) });
    }
    if (tables.nativeRealtimeSendSessions.has(teacherId)) return;
    await host.adapter
      .resumeAfterRealtime()
      .catch((error: unknown) => host.log.warn(`${TAG} Thumbnail resume failed`, { teacherId, error: String(error) }));
    if (reason === 'peer_failed' || reason === 'capture_ended') host.onEndedBySession?.(teacherId, reason);
    host.onEnded?.(teacherId, reason);
  }
}
