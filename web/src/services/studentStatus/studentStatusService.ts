// The students' device statuses and raised hands while a class runs. A student reports its device every 5 s (and
// when the host asks) and raises or lowers its own hand; the host folds the reports into one status per student,
// asks for them, and lowers hands. Hand operations change the state at once and end confirmed or rolled back: one
// pending operation per client, 8 s for the reply, one queued follow-up for the own hand. Page thread; time, the
// socket, the device calls and the peer-to-peer status lane come in as ports.
import type { Timers } from '../http/timers';
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import {
  collectReport,
  emptyStatus,
  foldReport,
  IconBook,
  type DeviceStatusPort,
  type StatusReport,
  type StudentDeviceStatus,
} from './statusReports';

export const REPORT_INTERVAL_MS = 5_000;
export const HAND_TIMEOUT_MS = 8_000;
export const QUEUED_RAISE_DELAY_MS = 700;
export const UNSUPPORTED_BLOCK_MS = 10_000;
export const INITIAL_REQUEST_DELAY_MS = 1_000;
const UNSUPPORTED_KO = '지원하지 않는 메시지 타입';

export type HandRaiseError = 'server_unsupported' | 'rate_limited';
export type HandKind = 'raise' | 'lower_self' | 'lower_by_teacher';
export type RollbackReason = 'timeout' | 'send_failed' | 'unexpected_exception' | 'rejected';

/** The service socket as this service uses it. */
export interface StatusTransport {
  sendMessage(msgType: number, body: unknown, requestId?: string): boolean;
  onMessageType(msgType: number, handler: (envelope: SocketEnvelope) => void): () => void;
}

/** The peer-to-peer status lane of the desktop shell; every call is best effort. */
export interface StatusLanePort {
  requestNegotiation(peerId: string): void;
  sendStatusToHost(hostId: string, report: StatusReport): void;
  sendSyncRequest(studentId: string, request: { roomId: number; targetClientIds: string[]; requestedAt: number }): void;
  /** Follows the room: set up while a room and the own id exist, closed when they change. */
  follow?(
    room: Pick<StatusRoom, 'roomId' | 'clientId' | 'isHost' | 'hostId'>,
    handlers: {
      onReport(peerId: string, payload: unknown): void;
      onSyncRequest(peerId: string, payload: unknown): void;
    },
  ): void;
}

export interface StatusRoom {
  roomId: number | null;
  clientId: string | null;
  hostId: string | null;
  isHost: boolean;
  classStarted: boolean;
  clients: Record<string, Record<string, unknown>>;
}

export interface StudentStatusDeps {
  timers: Timers;
  /** Null outside the desktop shell: no device facts to report. */
  device: DeviceStatusPort | null;
  lane: StatusLanePort | null;
  log: Pick<Console, 'log' | 'warn'>;
}

interface Pending {
  kind: HandKind;
  targetClientId: string;
  requestId: string;
  prevStatus: { handRaised: boolean; handRaisedAt: number | null };
  requestedAt: number;
  timer: unknown;
}

const NO_ROOM: StatusRoom = {
  roomId: null,
  clientId: null,
  hostId: null,
  isHost: false,
  classStarted: false,
  clients: {},
};

type Json = Record<string, unknown>;
const record = (value: unknown): Json => (typeof value === 'object' && value !== null ? (value as Json) : {});
const idOf = (value: unknown) => (typeof value === 'string' && value ? value : null);

/** A student in the room's client records, as opposed to a teacher, a whiteboard or a browser receiver. */
export const isRegularStudent = (profile: Record<string, unknown> | undefined) =>
  profile?.type === 'student' && profile.clientKind !== 'browser_receiver';

function errorTextsOf(envelope: SocketEnvelope): string[] {
  const data = record(envelope.data);
  const raw = envelope as unknown as Json;
  return [raw.message, raw.errorCode, raw.error, data.code, data.errorCode, data.message].filter(
    (text): text is string => typeof text === 'string',
  );
}

export class StudentStatusService {
  private room: StatusRoom = NO_ROOM;
  private transport: StatusTransport | null = null;
  private offs: (() => void)[] = [];
  private readonly statuses = new Map<string, StudentDeviceStatus>();
  private readonly icons = new IconBook();
  private readonly keptNull = new Set<string>();
  private readonly pending = new Map<string, Pending>();
  private followUp: 'raise' | 'lower_self' | null = null;
  private followUpTimer: unknown = null;
  private seq = 0;
  private blockedUntil = 0;
  private reporting = false;
  private reportTimer: unknown = null;
  private requestTimer: unknown = null;
  private lastReportedApp: string | null | undefined = undefined;
  private version = 0;
  private readonly listeners = new Set<() => void>();
  private readonly errorListeners = new Set<(error: HandRaiseError) => void>();
  private readonly loweredListeners = new Set<() => void>();
  private readonly handListeners = new Set<(clientId: string, raised: boolean) => void>();

  constructor(private readonly deps: StudentStatusDeps) {}

  // ---- state for the screens

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }
  getVersion = (): number => this.version;
  getStudentStatus(clientId: string): StudentDeviceStatus | null {
    return this.statuses.get(clientId) ?? null;
  }
  /** Every known status but the own one. */
  getStatuses(): Map<string, StudentDeviceStatus> {
    return new Map([...this.statuses].filter(([id]) => id !== this.room.clientId));
  }
  myHand(): { handRaised: boolean; handRaisedAt: number | null } {
    const own = this.room.clientId ? this.statuses.get(this.room.clientId) : undefined;
    return { handRaised: own?.handRaised === true, handRaisedAt: own?.handRaisedAt ?? null };
  }
  isReporting = (): boolean => this.reporting;
  registerHandRaiseErrorToast(callback: (error: HandRaiseError) => void): () => void {
    this.errorListeners.add(callback);
    return () => void this.errorListeners.delete(callback);
  }
  onLoweredByTeacher(callback: () => void): () => void {
    this.loweredListeners.add(callback);
    return () => void this.loweredListeners.delete(callback);
  }

  /** The host hears of a student's hand going up or down. */
  onStudentHand(callback: (clientId: string, raised: boolean) => void): () => void {
    this.handListeners.add(callback);
    return () => void this.handListeners.delete(callback);
  }
  private emitHand(clientId: string, raised: boolean): void {
    if (!this.room.isHost || clientId === this.room.clientId) return;
    for (const listener of [...this.handListeners]) listener(clientId, raised);
  }

  private changed(): void {
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }
  private patch(clientId: string, patch: Partial<StudentDeviceStatus>): void {
    this.statuses.set(clientId, { ...(this.statuses.get(clientId) ?? emptyStatus(this.deps.timers.now())), ...patch });
    this.changed();
  }

  // ---- inputs

  /** Follows the socket: listens to the status and hand messages of the current one. */
  attach(transport: StatusTransport | null): () => void {
    this.offs.splice(0).forEach((off) => off());
    this.transport = transport;
    if (transport) {
      this.offs.push(
        transport.onMessageType(MsgType.STUDENT_STATUS_REPORT, (e) => this.onReport(e)),
        transport.onMessageType(MsgType.STUDENT_STATUS_REQUEST, (e) => this.onRequest(e)),
        transport.onMessageType(MsgType.HAND_RAISE, (e) => this.onHandRaise(e)),
        transport.onMessageType(MsgType.HAND_LOWER, (e) => this.onHandLower(e)),
      );
    }
    this.syncReporting();
    return () => {
      if (this.transport !== transport) return;
      this.offs.splice(0).forEach((off) => off());
      this.transport = null;
      this.syncReporting();
    };
  }

  setRoom(next: StatusRoom): void {
    const previous = this.room;
    this.room = next;
    this.bestEffort('lane set-up', () =>
      this.deps.lane?.follow?.(next, {
        onReport: (peerId, payload) => this.handleLaneReport(peerId, payload),
        onSyncRequest: (_peerId, payload) => this.handleLaneSyncRequest(payload),
      }),
    );
    if (next.roomId === null || next.roomId !== previous.roomId || next.clientId !== previous.clientId) {
      if (previous.roomId !== null) this.dropAll();
    }
    if (next.roomId === null) return;
    if (!next.classStarted) this.lowerAllLocally();
    // Statuses of clients that left are dropped.
    for (const id of [...this.statuses.keys()]) {
      if (id !== next.clientId && !(id in next.clients)) {
        this.statuses.delete(id);
        this.keptNull.delete(id);
        this.changed();
      }
    }
    if (next.isHost && next.classStarted && !previous.classStarted) {
      this.deps.timers.clearTimeout(this.requestTimer);
      this.requestTimer = this.deps.timers.setTimeout(() => {
        this.requestTimer = null;
        this.requestStudentStatus();
      }, INITIAL_REQUEST_DELAY_MS);
    }
    this.syncReporting();
  }

  dispose(): void {
    this.dropAll();
    this.bestEffort('lane close', () =>
      this.deps.lane?.follow?.(NO_ROOM, { onReport: () => {}, onSyncRequest: () => {} }),
    );
    this.offs.splice(0).forEach((off) => off());
    this.transport = null;
  }

  private dropAll(): void {
    for (const op of this.pending.values()) this.deps.timers.clearTimeout(op.timer);
    this.pending.clear();
    this.clearFollowUp();
    this.deps.timers.clearTimeout(this.requestTimer);
    this.requestTimer = null;
    this.stopReporting();
    this.statuses.clear();
    this.keptNull.clear();
    this.icons.clear();
    this.lastReportedApp = undefined;
    this.changed();
  }

  private lowerAllLocally(): void {
    let any = false;
    for (const [id, status] of this.statuses) {
      if (!status.handRaised) continue;
      this.statuses.set(id, { ...status, handRaised: false, handRaisedAt: null });
      any = true;
    }
    if (any) this.changed();
  }

  // ---- reporting (students)

  private shouldReport(): boolean {
    const { roomId, clientId, isHost, classStarted, clients, hostId } = this.room;
    if (roomId === null || !clientId || isHost || clientId === hostId || !classStarted || !this.transport) return false;
    return isRegularStudent(clients[clientId]);
  }

  private syncReporting(): void {
    if (this.shouldReport()) this.startReporting();
    else this.stopReporting();
  }

  startReporting(): void {
    if (this.reporting || !this.shouldReport()) return;
    this.reporting = true;
    const host = this.room.hostId;
    if (host && host !== this.room.clientId)
      this.bestEffort('lane negotiation', () => this.deps.lane?.requestNegotiation(host));
    this.changed();
    this.reportAndSchedule();
  }

  stopReporting(): void {
    if (!this.reporting) return;
    this.reporting = false;
    this.deps.timers.clearTimeout(this.reportTimer);
    this.reportTimer = null;
    this.changed();
  }

  private reportAndSchedule(): void {
    void this.reportNow();
    this.reportTimer = this.deps.timers.setTimeout(() => {
      if (this.reporting) this.reportAndSchedule();
    }, REPORT_INTERVAL_MS);
  }

  private async reportNow(): Promise<void> {
    const { roomId, clientId, hostId } = this.room;
    const device = this.deps.device;
    if (roomId === null || !clientId || !device) return;
    let report: StatusReport;
    try {
      report = await collectReport(device, { roomId, clientId }, this.lastReportedApp, this.deps.timers.now());
    } catch (error) {
      this.deps.log.warn('[StudentStatus] collecting a report failed:', error);
      return;
    }
    // The room may have changed while the device answered.
    if (this.room.roomId !== roomId || this.room.clientId !== clientId || !this.reporting) return;
    this.lastReportedApp = report.foregroundApp;
    if (hostId && hostId !== clientId)
      this.bestEffort('lane report', () => this.deps.lane?.sendStatusToHost(hostId, report));
    if (clientId !== this.room.hostId) this.transport?.sendMessage(MsgType.STUDENT_STATUS_REPORT, report);
  }

  private onRequest(envelope: SocketEnvelope): void {
    if (envelope.status !== 'success' || !this.reporting) return;
    const targets = record(envelope.data).targetClientIds;
    const named = Array.isArray(targets) ? targets : [];
    if (named.length === 0 || named.includes(this.room.clientId)) void this.reportNow();
  }

  /** A sync request that came over the status lane. */
  handleLaneSyncRequest(payload: unknown): void {
    this.onRequest({ msgType: MsgType.STUDENT_STATUS_REQUEST, status: 'success', data: payload } as SocketEnvelope);
  }

  // ---- receiving (host)

  private onReport(envelope: SocketEnvelope): void {
    if (envelope.status !== 'success') return;
    // The service stamps the real sender on `clientId`.
    const sender = idOf(record(envelope.data).clientId);
    if (sender) this.receiveReport(sender, envelope.data);
  }

  /** A report that came over the status lane, keyed by the lane's peer rather than anything in the payload. */
  handleLaneReport(peerId: string, payload: unknown): void {
    this.receiveReport(peerId, payload);
  }

  private receiveReport(clientId: string, payload: unknown): void {
    if (!this.room.isHost || clientId === this.room.clientId) return;
    const next = foldReport(
      this.statuses.get(clientId),
      payload,
      this.icons,
      this.keptNull,
      clientId,
      this.deps.timers.now(),
    );
    if (!next) return;
    this.statuses.set(clientId, next);
    this.changed();
  }

  requestStudentStatus(clientIds?: string[]): void {
    const { roomId, clientId, clients, isHost } = this.room;
    if (roomId === null || !isHost || !this.transport) return;
    const ids = clientIds ?? Object.keys(clients).filter((id) => id !== clientId);
    const targets = ids.filter((id) => isRegularStudent(clients[id]));
    const now = this.deps.timers.now();
    for (const id of targets)
      this.bestEffort('lane sync request', () =>
        this.deps.lane?.sendSyncRequest(id, { roomId, targetClientIds: [id], requestedAt: now }),
      );
    this.transport.sendMessage(MsgType.STUDENT_STATUS_REQUEST, { roomId, targetClientIds: targets });
  }

  private bestEffort(what: string, work: () => void): void {
    try {
      work();
    } catch (error) {
      this.deps.log.warn(`[StudentStatus] ${what} failed:`, error);
    }
  }

  // ---- hands

  private requestIdOf(kind: HandKind, clientId: string): string {
    this.seq += 1;
    return `hand-${kind}-${clientId}-${this.deps.timers.now()}-${this.seq}`;
  }

  private ready(): { roomId: number; clientId: string; transport: StatusTransport } | null {
    const { roomId, clientId } = this.room;
    if (!this.transport || roomId === null || !clientId) return null;
    return { roomId, clientId, transport: this.transport };
  }

  private blocked(): boolean {
    if (this.deps.timers.now() >= this.blockedUntil) return false;
    this.emitError('rate_limited');
    return true;
  }

  raiseHand(): void {
    const ready = this.ready();
    if (!ready || this.blocked()) return;
    const pending = this.pending.get(ready.clientId);
    if (pending) {
      this.clearFollowUp();
      if (pending.kind !== 'raise') this.followUp = 'raise';
      return;
    }
    this.begin('raise', ready.clientId, ready);
  }

  lowerMyHand(): void {
    const ready = this.ready();
    if (!ready || this.blocked()) return;
    const pending = this.pending.get(ready.clientId);
    if (pending) {
      this.clearFollowUp();
      if (pending.kind === 'raise') this.followUp = 'lower_self';
      return;
    }
    this.begin('lower_self', ready.clientId, ready);
  }

  /** The host lowers a student's hand. */
  lowerHand(clientId: string): void {
    const ready = this.ready();
    if (!ready || this.blocked() || this.pending.has(clientId)) return;
    this.begin('lower_by_teacher', clientId, ready);
  }

  private begin(
    kind: HandKind,
    target: string,
    ready: { roomId: number; clientId: string; transport: StatusTransport },
  ) {
    const now = this.deps.timers.now();
    const previous = this.statuses.get(target);
    const requestId = this.requestIdOf(kind, ready.clientId);
    const op: Pending = {
      kind,
      targetClientId: target,
      requestId,
      prevStatus: { handRaised: previous?.handRaised === true, handRaisedAt: previous?.handRaisedAt ?? null },
      requestedAt: now,
      timer: this.deps.timers.setTimeout(() => this.rollback(target, requestId, 'timeout'), HAND_TIMEOUT_MS),
    };
    this.pending.set(target, op);
    const raise = kind === 'raise';
    this.patch(target, { handRaised: raise, handRaisedAt: raise ? now : null });
    try {
      const body = raise
        ? { roomId: ready.roomId, clientId: ready.clientId, requestId }
        : { roomId: ready.roomId, targetClientId: target, requestId };
      const sent = ready.transport.sendMessage(raise ? MsgType.HAND_RAISE : MsgType.HAND_LOWER, body, requestId);
      if (!sent) this.rollback(target, requestId, 'send_failed');
    } catch (error) {
      this.deps.log.warn('[StudentStatus] hand operation failed:', error);
      this.rollback(target, requestId, 'unexpected_exception');
    }
  }

  private rollback(target: string, requestId: string, reason: RollbackReason): void {
    const op = this.pending.get(target);
    if (!op || op.requestId !== requestId) return;
    this.deps.timers.clearTimeout(op.timer);
    this.pending.delete(target);
    if (target === this.room.clientId) this.clearFollowUp();
    this.deps.log.warn(`[StudentStatus] ${op.kind} for ${target} rolled back: ${reason}`);
    this.patch(target, { ...op.prevStatus });
  }

  private finish(op: Pending): void {
    this.deps.timers.clearTimeout(op.timer);
    if (this.pending.get(op.targetClientId) === op) this.pending.delete(op.targetClientId);
    if (op.targetClientId !== this.room.clientId || this.followUp === null) return;
    const next = this.followUp;
    this.followUp = null;
    if (next === 'lower_self') {
      this.lowerMyHand();
      return;
    }
    this.followUpTimer = this.deps.timers.setTimeout(() => {
      this.followUpTimer = null;
      this.raiseHand();
    }, QUEUED_RAISE_DELAY_MS);
  }

  private clearFollowUp(): void {
    this.followUp = null;
    if (this.followUpTimer !== null) this.deps.timers.clearTimeout(this.followUpTimer);
    this.followUpTimer = null;
  }

  private opByRequestId(envelope: SocketEnvelope): Pending | null {
    const requestId = envelope.requestId ?? idOf(record(envelope.data).requestId);
    if (!requestId) return null;
    return [...this.pending.values()].find((op) => op.requestId === requestId) ?? null;
  }

  private emitError(error: HandRaiseError): void {
    for (const listener of [...this.errorListeners]) listener(error);
  }

  private onHandRaise(envelope: SocketEnvelope): void {
    const own = this.room.clientId;
    const ownRaise = () => {
      const op = own ? this.pending.get(own) : undefined;
      return op?.kind === 'raise' ? op : null;
    };
    if (envelope.status !== 'success') {
      const texts = errorTextsOf(envelope);
      if (texts.some((text) => text === 'unsupported_msg_type' || text.includes(UNSUPPORTED_KO))) {
        this.blockedUntil = this.deps.timers.now() + UNSUPPORTED_BLOCK_MS;
        this.emitError('server_unsupported');
      }
      const op = this.opByRequestId(envelope) ?? ownRaise();
      if (op) this.rollback(op.targetClientId, op.requestId, 'rejected');
      return;
    }
    const data = record(envelope.data);
    const raisedId = idOf(data.clientId);
    const op = this.opByRequestId(envelope) ?? (raisedId && raisedId === own ? ownRaise() : null);
    if (raisedId && this.room.roomId !== null) {
      const at = typeof data.raisedAt === 'number' ? data.raisedAt : this.deps.timers.now();
      if (!op || op.kind === 'raise') {
        const was = this.statuses.get(raisedId)?.handRaised === true;
        this.patch(raisedId, { handRaised: true, handRaisedAt: at });
        if (!was) this.emitHand(raisedId, true);
      }
    }
    if (op) this.finish(op);
  }

  private onHandLower(envelope: SocketEnvelope): void {
    const own = this.room.clientId;
    const data = record(envelope.data);
    const named = idOf(data.targetClientId);
    let op = this.opByRequestId(envelope);
    const target = named ?? op?.targetClientId ?? own;
    if (!op && target) {
      const candidate = this.pending.get(target);
      if (candidate && candidate.kind !== 'raise') op = candidate;
    }
    if (!op && !named) {
      op =
        [...this.pending.values()]
          .filter((p) => p.kind === 'lower_by_teacher')
          .sort((a, b) => a.requestedAt - b.requestedAt)[0] ?? null;
    }
    if (envelope.status !== 'success') {
      if (op) this.rollback(op.targetClientId, op.requestId, 'rejected');
      return;
    }
    if (target && this.room.roomId !== null) {
      const wasRaised = this.statuses.get(target)?.handRaised === true;
      const byTeacher = target === own && !this.room.isHost && op?.kind !== 'lower_self';
      if (byTeacher) {
        // The teacher's lower wins over anything the student had pending.
        const mine = this.pending.get(target);
        if (mine) {
          this.deps.timers.clearTimeout(mine.timer);
          this.pending.delete(target);
        }
        this.clearFollowUp();
      }
      this.patch(target, { handRaised: false, handRaisedAt: null });
      if (wasRaised || op?.kind === 'lower_by_teacher') this.emitHand(target, false);
      if (byTeacher && wasRaised) for (const listener of [...this.loweredListeners]) listener();
    }
    if (op) this.finish(op);
  }
}
