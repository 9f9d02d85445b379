// What the teacher sent each student for the native broadcast (the offer and every local candidate since), the
// answer watchdog that replays it while no answer comes, and the forwarding of the native peers' local candidates.
// Page thread; time injected.
import type { Timers } from '../../../services/http/timers';
import type { LocalIceCandidateEvent } from '../../native-broadcast';
import { sendKey } from '../../peers/peerKeys';
import type { NegotiationMetadata } from '../../teacher-share/negotiationMetadata';
import {
  nativeTeacherBroadcastAnswerWatchdogDelayMs,
  nativeTeacherBroadcastAnswerWatchdogMaxAttempts,
} from '../timing';

const TAG = '[OrvelWebRTCService]';

type Metadata = Partial<NegotiationMetadata>;
type Candidate = LocalIceCandidateEvent['candidate'];

export interface TeacherRoadSignaling {
  sendTeacherShareOfferAsync(
    sessionId: string,
    toId: string,
    description: { type: 'offer'; sdp: string },
    metadata: Metadata,
  ): Promise<boolean>;
  sendTeacherShareIceCandidate?(sessionId: string, toId: string, candidate: Candidate, metadata: Metadata): boolean;
  sendTeacherShareStopAsync?(
    sessionId: string,
    toId: string,
    metadata: Metadata | null,
    reason?: string,
  ): Promise<boolean>;
}

interface ReplayRecord {
  sessionId: string;
  description: { type: 'offer'; sdp: string };
  metadata: Metadata;
  candidates: { candidate: Candidate; metadata: Metadata }[];
}

export interface WatchdogDeps {
  timers: Timers;
  signaling(): TeacherRoadSignaling | null;
  awaitingAnswer(id: string): boolean;
  sharing(): boolean;
  // Whether the student's native peer is being set up or runs: only then are its candidates sent.
  peerLive(id: string): boolean;
  log(level: 'info' | 'warn', code: string, details: Record<string, unknown>): void;
  // The service's LAN interop policy: when present, native candidates go out through it.
  interop?(): NativeCandidateInterop | null;
}

export interface NativeCandidateInterop {
  dispatchTeacherShareNativeLocalIceCandidate(studentId: string, peerKey: string, candidate: Candidate): Promise<void>;
  flushPendingOutboundTeacherShareLocalCandidates(studentId: string, metadata: Metadata, peerKey?: string): void;
  clearPendingOutboundTeacherShareLocalCandidates(studentId: string): void;
}

const MDNS_HOST = /\s[0-9a-f-]+\.local\s/i;

export class TeacherShareReplay {
  private readonly records = new Map<string, ReplayRecord>();
  private readonly watchdogs = new Map<string, { attempts: number; handle: unknown }>();
  private readonly heldMdns = new Map<string, Candidate[]>();
  private readonly early = new Map<string, Candidate[]>();

  constructor(private readonly deps: WatchdogDeps) {}

  // An offer the peer setup sent: remembered for replays, and watched when the service relayed it.
  noteOffer(
    sessionId: string,
    toId: string,
    description: { type: 'offer'; sdp: string },
    metadata: Metadata,
    relayed: boolean,
  ): void {
    this.records.set(toId, { sessionId, description, metadata, candidates: [] });
    if (relayed) this.arm(toId);
    else this.disarm(toId);
    // Candidates gathered while the offer was on its way follow it now.
    const early = this.early.get(toId) ?? [];
    this.early.delete(toId);
    for (const candidate of early) this.send(toId, candidate);
    this.deps.interop?.()?.flushPendingOutboundTeacherShareLocalCandidates(toId, metadata);
  }

  // A local candidate of a native peer: sent to its student under the offer's metadata and kept for replays.
  forwardLocalCandidate(event: LocalIceCandidateEvent): boolean {
    const id = event.peerId;
    if (!this.deps.peerLive(id)) return false;
    const candidate = { ...event.candidate, candidate: event.candidate.candidate.trim() };
    const interop = this.deps.interop?.();
    if (interop) {
      void interop.dispatchTeacherShareNativeLocalIceCandidate(id, sendKey(id), candidate);
      return true;
    }
    if (MDNS_HOST.test(` ${candidate.candidate} `)) {
      // Students on another machine cannot resolve it; it waits until a resolvable form exists.
      this.heldMdns.set(id, [...(this.heldMdns.get(id) ?? []), candidate]);
      this.deps.log('info', 'TEACHER_SHARE_MDNS_CANDIDATE_HELD', { studentId: id });
      return false;
    }
    if (!this.records.has(id)) {
      this.early.set(id, [...(this.early.get(id) ?? []), candidate]);
      return false;
    }
    return this.send(id, candidate);
  }

  /** The share metadata of the student's offer, once it is out. */
  metadataOf(id: string): Metadata | null {
    return this.records.get(id)?.metadata ?? null;
  }

  // A candidate the interop policy passed, under the metadata it was released with.
  sendNativeCandidate(id: string, candidate: Partial<Candidate> & { candidate: string }, metadata: Metadata): boolean {
    const record = this.records.get(id);
    const signaling = this.deps.signaling();
    if (!record || !signaling?.sendTeacherShareIceCandidate) return false;
    const normalized: Candidate = {
      candidate: candidate.candidate,
      sdpMid: candidate.sdpMid ?? null,
      sdpMLineIndex: candidate.sdpMLineIndex ?? null,
      usernameFragment: candidate.usernameFragment ?? null,
    };
    record.candidates.push({ candidate: normalized, metadata });
    const sent = signaling.sendTeacherShareIceCandidate(record.sessionId, id, normalized, metadata);
    if (!sent) this.deps.log('warn', 'TEACHER_SHARE_ICE_NOT_RELAYED', { studentId: id });
    return sent;
  }

  private send(id: string, candidate: Candidate): boolean {
    const record = this.records.get(id);
    const signaling = this.deps.signaling();
    if (!record || !signaling?.sendTeacherShareIceCandidate) return false;
    record.candidates.push({ candidate, metadata: record.metadata });
    const sent = signaling.sendTeacherShareIceCandidate(record.sessionId, id, candidate, record.metadata);
    if (!sent) this.deps.log('warn', 'TEACHER_SHARE_ICE_NOT_RELAYED', { studentId: id });
    return sent;
  }

  arm(id: string): void {
    const entry = this.watchdogs.get(id) ?? { attempts: 0, handle: null };
    if (entry.handle !== null) this.deps.timers.clearTimeout(entry.handle);
    entry.handle = this.deps.timers.setTimeout(() => void this.fire(id), nativeTeacherBroadcastAnswerWatchdogDelayMs);
    this.watchdogs.set(id, entry);
  }

  private async fire(id: string): Promise<void> {
    const entry = this.watchdogs.get(id);
    if (!entry) return;
    entry.handle = null;
    if (!this.deps.awaitingAnswer(id) || !this.deps.sharing()) return this.disarm(id);
    if (entry.attempts >= nativeTeacherBroadcastAnswerWatchdogMaxAttempts) {
      this.deps.log('warn', 'TEACHER_SHARE_ANSWER_WATCHDOG_GIVE_UP', { studentId: id, attempts: entry.attempts });
      return this.disarm(id);
    }
    const record = this.records.get(id);
    const signaling = this.deps.signaling();
    if (!record || !signaling) {
      this.deps.log('warn', 'TEACHER_SHARE_ANSWER_WATCHDOG_NO_REPLAY', { studentId: id });
      return this.disarm(id);
    }
    entry.attempts += 1;
    console.info(`${TAG} Native teacher broadcast answer watchdog replays the offer`, {
      studentId: id,
      attempt: entry.attempts,
    });
    this.arm(id);
    const relayed = await signaling.sendTeacherShareOfferAsync(
      record.sessionId,
      id,
      record.description,
      record.metadata,
    );
    if (!relayed) this.deps.log('warn', 'TEACHER_SHARE_OFFER_NOT_RELAYED', { studentId: id, replay: entry.attempts });
    for (const { candidate, metadata } of record.candidates) {
      signaling.sendTeacherShareIceCandidate?.(record.sessionId, id, candidate, metadata);
    }
  }

  disarm(id: string): void {
    const entry = this.watchdogs.get(id);
    if (entry?.handle != null) this.deps.timers.clearTimeout(entry.handle);
    this.watchdogs.delete(id);
  }

  forget(id: string): void {
    this.disarm(id);
    this.records.delete(id);
    this.heldMdns.delete(id);
    this.early.delete(id);
    this.deps.interop?.()?.clearPendingOutboundTeacherShareLocalCandidates(id);
  }

  clear(): void {
    for (const id of [...this.watchdogs.keys()]) this.disarm(id);
    this.records.clear();
    this.heldMdns.clear();
    this.early.clear();
  }

  watchedIds = () => [...this.watchdogs.keys()];
  hasRecord = (id: string) => this.records.has(id);
}
