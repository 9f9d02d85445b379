// What the incoming-negotiation handlers need from the service that owns them. Page thread.
import type { TeacherShareReceiveGuard } from '../../authority/teacherShareReceiveGuard';
import type { Timers } from '../../../services/http/timers';
import type { MetadataDeps, NegotiationMetadata } from '../../teacher-share/negotiationMetadata';
import type { PeerConnectionLike, SessionDescriptionLike } from '../pathTables';
import type { OfferRejection } from '../../receive-context/offerAutoHeal';
import type { LocalOfferAuthority, ReceiveIngress } from './guards';

export interface IceCandidateInit {
  candidate?: string;
  sdpMid?: string | null;
  sdpMLineIndex?: number | null;
  [field: string]: unknown;
}

// The service's connections as negotiation reads them: `get` yields only connections that can negotiate; `has` also
// sees a placeholder that cannot yet.
export interface NegotiationPeers {
  get(peerKey: string): NegotiatingPeerConnection | undefined;
  has(peerKey: string): boolean;
  set(peerKey: string, pc: NegotiatingPeerConnection): void;
}

export function asNegotiating(pc: PeerConnectionLike | null | undefined): NegotiatingPeerConnection | undefined {
  if (!pc) return undefined;
  const candidate = pc as Partial<NegotiatingPeerConnection>;
  const methods = [
    candidate.setRemoteDescription,
    candidate.createAnswer,
    candidate.createOffer,
    candidate.setLocalDescription,
    candidate.addIceCandidate,
  ];
  return methods.every((method) => typeof method === 'function') ? (pc as NegotiatingPeerConnection) : undefined;
}

// A browser peer connection as negotiation drives it.
export interface NegotiatingPeerConnection extends PeerConnectionLike {
  remoteDescription?: SessionDescriptionLike | null;
  localDescription?: SessionDescriptionLike | null;
  setRemoteDescription(description: SessionDescriptionLike): Promise<void>;
  createAnswer(): Promise<SessionDescriptionLike>;
  createOffer(options?: {
    offerToReceiveAudio?: boolean;
    offerToReceiveVideo?: boolean;
  }): Promise<SessionDescriptionLike>;
  setLocalDescription(description: SessionDescriptionLike): Promise<void>;
  addIceCandidate(candidate: IceCandidateInit): Promise<void>;
  addTransceiver?(kind: 'video', init: { direction: 'recvonly' }): unknown;
}

type Meta = Partial<NegotiationMetadata> | Record<string, unknown> | null;

// The signalling client as negotiation drives it. The teacher-share records a client may lack are optional: without
// them the share's recovery request, candidate or stop is reported as not sent.
export interface NegotiationSignaling {
  sendOfferAsync(
    sessionId: string,
    toId: string,
    d: { type: 'offer'; sdp: string },
    m?: Meta,
    trace?: Record<string, unknown>,
  ): Promise<boolean>;
  sendAnswerAsync(sessionId: string, toId: string, d: { type: 'answer'; sdp: string }, m?: Meta): Promise<boolean>;
  sendTeacherShareOfferAsync(
    sessionId: string,
    toId: string,
    d: { type: 'offer'; sdp: string },
    m: Meta,
  ): Promise<boolean>;
  sendTeacherShareStopAsync?(sessionId: string, toId: string, m: Meta, reason?: string): Promise<boolean>;
  sendRequestOfferAsync(sessionId: string, toId: string, metadata?: Meta): Promise<boolean>;
  sendTeacherShareRequestOfferAsync?(sessionId: string, toId: string, m: Meta): Promise<boolean>;
  sendTeacherShareIceCandidate?(sessionId: string, toId: string, candidate: IceCandidateInit, m: Meta): boolean;
  sendAnswerRejected(sessionId: string, toId: string, failureReason: string, metadata?: Meta): boolean;
}

// The teacher's native broadcast as answers and candidates reach it.
export interface NativeBroadcastNegotiation {
  enabled(): boolean;
  active(): boolean;
  currentShareSessionId(): string | null;
  isTrackedPeer(id: string): boolean;
  isCurrentTarget(id: string): boolean;
  awaitsAnswer(id: string): boolean;
  outstandingOffer(id: string): { sdp: string; metadata: NegotiationMetadata | null } | null;
  clearAwaiting(id: string): void;
  applyAnswer(id: string, sdp: string): Promise<void>;
  // Everything a successful apply finalises: descriptor, route, sets, answer time, baseline, keyframe, candidates;
  // the answer's metadata is observed by the negotiation authority.
  finalizeAnswered(id: string, answer?: NegotiationMetadata | null): void;
  addIceCandidate(id: string, candidate: IceCandidateInit): Promise<void>;
  queueIceCandidate(id: string, candidate: IceCandidateInit, reason: string): void;
  removePeerState(id: string, reason: string): Promise<void>;
  recoverPeer(id: string, source: string): Promise<void>;
  queueRequestOffer(id: string): void;
  // Raises a native authority fault; the resync decides what follows (fallback, refresh, a new setup).
  authorityFault(
    id: string,
    reason: string,
    reasonClass?: 'true-unknown' | 'authority-missing' | 'authority-denied',
  ): void;
  // The teacher's ingress decision for a student's candidate.
  inspectIngress(id: string): NativeIngress;
}

export interface NativeIngress {
  decision: 'accept-native' | 'queue-native' | 'drop-recently-removed' | 'deny-not-authoritative';
  isCurrentTarget: boolean;
  // A bootstrap of the same fence is still under way: its candidates wait for the offer.
  bootstrapPending: boolean;
}

export interface StudentRealtimeNegotiation {
  applyAnswer(sdp: string): Promise<void>;
  addRemoteIce(candidate: IceCandidateInit): Promise<unknown>;
}

export type LaneSignalKind = 'offer' | 'answer' | 'candidate';

export interface LaneSignal {
  sdp?: string;
  candidate?: Record<string, unknown>;
  metadata: Record<string, unknown>;
}

// Where a student's candidate may go on the teacher: the receive key it is added to, a wait for its route's offer,
// no receive route of its own (the student's other paths may take it), or nowhere (it names another fence than the
// student's current one).
export type CandidateAdmission =
  | { kind: 'admit'; peerKey: string }
  | { kind: 'queue' }
  | { kind: 'unrouted' }
  | { kind: 'drop'; reason: 'fence_mismatch' };

// Collaborators of later areas; each stand-in says what it does until they exist.
export interface LaterNegotiationParts {
  // Teacher receive authority: the student's committed receive ingress (none until the authority exists).
  receiveIngress(studentId: string): ReceiveIngress | null;
  // What the authority says of the teacher's own offer to a participant (nothing against it until it exists).
  localOfferAuthority(targetId: string, request: Record<string, unknown>): LocalOfferAuthority;
  // Re-delivers the teacher receive context to a student whose path showed no health after the answer.
  redeliverReceiveContext(studentId: string, intent: 'fault-recovery'): void;
  // The offer auto-heal of a teacher whose answer to a student's offer failed: whether it took the failure over
  // (none until it exists: the failure propagates), and the answers that show the student's path recovered.
  healRejectedOffer(rejection: OfferRejection): boolean;
  noteAnswerSent(studentId: string): void;
  // Thumbnail lanes: whether a record is a lane signal, and where it goes (a teacher accepts lane offers, a student
  // applies lane answers, both take lane candidates).
  isLaneRecord(metadata: Record<string, unknown> | null): boolean;
  handleLaneSignal(kind: LaneSignalKind, fromId: string, signal: LaneSignal): Promise<void>;
  // The student's native realtime session to this teacher, which takes the teacher's answer and candidates.
  studentRealtimeSession(teacherId: string): StudentRealtimeNegotiation | null;
  // The teacher's fenced queue of a student's candidates that arrive before its offer: false when the student has
  // no receive baseline to fence them with. The queue follows the offer's fence when the offer arrives, and its
  // candidates are applied, in arrival order, once the offer is.
  queueReceiveCandidate(studentId: string, candidate: IceCandidateInit): boolean;
  // Where a student's candidate goes: the receive route it matches (`currentRoute` is the route whose offer was
  // applied last, if it was), a wait for its offer, or nowhere when it names another fence.
  admitReceiveCandidate(
    studentId: string,
    metadata: Record<string, unknown> | null,
    currentRoute: string | null,
  ): CandidateAdmission;
  rebindReceiveCandidates(studentId: string): void;
  takeReceiveCandidates(studentId: string): IceCandidateInit[];
  // Why the teacher's receive connection of a student must not take a new offer (it churned without fresh
  // inbound progress), or null.
  receiveReuseVeto(studentId: string, peerKey: string): string | null;
}

export const laterNegotiationStubs: LaterNegotiationParts = {
  receiveIngress: () => null,
  localOfferAuthority: () => ({
    answerOnly: false,
    verdictDenies: false,
    directMediaBlocked: false,
    shareTupleResolved: true,
  }),
  redeliverReceiveContext: () => undefined,
  healRejectedOffer: () => false,
  noteAnswerSent: () => undefined,
  isLaneRecord: (metadata) => typeof metadata?.laneId === 'string' && metadata.laneId.length > 0,
  handleLaneSignal: async (kind, fromId) => console.info('[OrvelWebRTCService] Lane signal dropped', { kind, fromId }),
  studentRealtimeSession: () => null,
  queueReceiveCandidate: () => false,
  admitReceiveCandidate: (_studentId, _metadata, currentRoute) =>
    currentRoute ? { kind: 'admit', peerKey: currentRoute } : { kind: 'unrouted' },
  rebindReceiveCandidates: () => undefined,
  takeReceiveCandidates: () => [],
  receiveReuseVeto: () => null,
};

export interface NegotiationHost {
  timers: Timers;
  log: Pick<Console, 'info' | 'warn' | 'error'>;
  isTeacher(): boolean;
  // Whether `id` is the room's host; only the host's offers open a teacher-share connection on a student.
  isRoomHost?(id: string): boolean;
  sessionId(): string | null;
  signaling(): NegotiationSignaling | null;
  peerConnections: NegotiationPeers;
  // A new receive-mode connection from the service's one factory; the service owns its events.
  createPeerConnection(peerKey: string): NegotiatingPeerConnection;
  // Closes and forgets a connection with its channel and managed remote stream.
  removePeerConnection(peerKey: string, reason: string): void;
  native: NativeBroadcastNegotiation | null;
  later: LaterNegotiationParts;
  // After an answer to `fromId`'s offer went out on `peerKey`.
  onAnswerSent?(fromId: string, peerKey: string, offerSdp: string): void;
  // `fromId`'s offer on `peerKey` was applied: the negotiation authority observes its metadata.
  onRemoteOfferApplied?(fromId: string, peerKey: string, metadata: Record<string, unknown>): void;
  // A student's own offer went out to a participant, and that participant's answer was applied.
  onStudentOfferSent?(targetId: string): void;
  onStudentAnswerApplied?(fromId: string): void;
  sanitize(
    sdp: string,
    type: 'offer' | 'answer',
    direction: 'inbound' | 'outbound',
    participantId: string,
    source: string,
  ): string;
  // Digests and ids of outbound negotiation metadata; the page's WebCrypto when not given.
  metadataDeps?: MetadataDeps;
  // The student's teacher-share receive guard: whether a teacher's native offer replaces the receive peer, and the
  // route barrier a share offer passes.
  receiveGuard?: Pick<TeacherShareReceiveGuard, 'nativeSenderReplacement' | 'applyRouteBarrier'>;
}
