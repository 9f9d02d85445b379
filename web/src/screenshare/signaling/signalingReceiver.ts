// The receiving half of a signalling client: settles waiting requests with their replies, classifies and
// normalises received records and hands each to the callback of its type, maps recovery directives and reports
// rejected room runtime-state reports once per connection. Single page thread.
import type { SocketEnvelope } from '../../services/socket/msgTypes';
import { redactSignalingMessage } from '../teacher-share/signalingErrors';
import { classifyEnvelope, extractSignalingPayload, type Classification } from './classifyEnvelope';
import { normalizeSignalingRecord } from './normalizeRecord';
import type { PendingRequests } from './pendingRequests';
import { MsgType as M } from '../../services/socket/msgTypes';
import { presentationPresence } from '../teacher-share/presentationPresence';
import { FILE_TRANSFER_TYPES, SIGNALING_RECORD_MSG_TYPES } from './records';
import { mapRecoveryDirective } from './recoveryDirective';
import {
  HANDSHAKE_CALLBACKS,
  RECORD_CALLBACKS,
  REQUIRED_CALLBACKS,
  type RecordCallback,
  type SignalingCallbacks,
  type SignalingClientDeps,
} from './signalingTypes';

const TAG = '[SignalingClient]';
export const DEBUG_LOG_WINDOW_MS = 15_000;
export const RUNTIME_STATE_REJECTED_TEXT = '서버가 방 화면공유 상태 보고를 거부했다: ';

export class SignalingReceiver {
  private readonly runtimeStateRejections = new Set<string>();
  private readonly debugSeen = new Map<string, { at: number; suppressed: number }>();

  constructor(
    private readonly clientId: string,
    private readonly callbacks: SignalingCallbacks,
    private readonly requests: PendingRequests,
    private readonly deps: SignalingClientDeps,
    private readonly roomId: () => string | null,
  ) {}

  // A new connection may report the same runtime-state rejection again.
  connectionOpened(): void {
    this.runtimeStateRejections.clear();
  }

  async receive(msgType: number, envelope: SocketEnvelope): Promise<void> {
    try {
      await this.handleEnvelope(msgType, envelope);
    } catch (error) {
      this.deps.log.error(`${TAG} Failed to handle msgType ${msgType}:`, error);
    }
  }

  private async handleEnvelope(msgType: number, envelope: SocketEnvelope): Promise<void> {
    if (msgType === M.STUDENT_PRESENTATION) {
      this.applyPresentation(envelope.data);
      return;
    }
    const isRecordType = SIGNALING_RECORD_MSG_TYPES.includes(msgType);
    let classification: Classification | null = null;
    if (isRecordType) {
      try {
        classification = classifyEnvelope(envelope);
      } catch (error) {
        this.deps.log.warn(`${TAG} Classification failed:`, error);
      }
    }
    const requestId = typeof envelope.requestId === 'string' && envelope.requestId ? envelope.requestId : null;

    if (requestId) {
      if (this.requests.has(requestId)) {
        this.requests.settle(requestId, envelope);
        return;
      }
      if (!classification || !isRecordType) {
        this.deps.log.warn(`${TAG} ORVEL_SIGNALING_REQUESTID_WITHOUT_PENDING`, { msgType, requestId });
      } else if (classification.kind === 'malformed') {
        this.deps.log.warn(`${TAG} ORVEL_SIGNALING_REQUESTID_WITHOUT_PENDING`, {
          msgType,
          requestId,
          reason: classification.reason,
        });
      }
    } else if (!isRecordType) {
      if (!this.requests.settleOldest(msgType, envelope)) {
        this.debugOnce('no-pending', String(msgType), `${TAG} ORVEL_SIGNALING_NO_PENDING_REQUEST_FOR_MSGTYPE`, {
          msgType,
        });
      }
    } else if (classification?.kind === 'delivery-ack') {
      this.requests.settleOldest(msgType, envelope);
    }

    if (isRecordType && classification) {
      if (classification.kind === 'signaling' || classification.kind === 'handshake') {
        await this.dispatch(classification.payload!);
        return;
      }
      if (classification.kind === 'delivery-ack') return;
      if (classification.kind === 'malformed') {
        this.deps.log.warn(`${TAG} ORVEL_SIGNALING_MISSING_PAYLOAD`, { msgType, reason: classification.reason });
        return;
      }
    }

    if (msgType === M.ROOM_RUNTIME_STATE) {
      this.runtimeStateReply(envelope);
      return;
    }
    const status = envelope.status;
    if ((status === 'success' || status === 'accepted') && msgType !== M.RECOVERY_DIRECTIVE) return;
    if (status === 'error') {
      const message = envelope.message || envelope.errorCode || 'unknown';
      if (classification?.kind !== 'delivery-error') {
        this.deps.log.error(`${TAG} Service error (msgType ${msgType}):`, redactSignalingMessage(String(message)));
      }
      this.deps.reportServiceError(String(message));
      return;
    }
    if (status === 'signal' && envelope.data) {
      const payload = extractSignalingPayload(envelope);
      if (payload) await this.dispatch(payload);
      return;
    }
    if (msgType === M.RECOVERY_DIRECTIVE && (status === 'success' || status === 'accepted') && envelope.data) {
      await this.recoveryDirective(envelope.data);
    }
  }

  // The teacher presenting a student's screen, pushed or confirmed: which teacher shares are presentable follows it.
  private applyPresentation(data: unknown): void {
    if (!data || typeof data !== 'object') return;
    const d = data as Record<string, unknown>;
    if (d.roomId === undefined || d.roomId === null) return;
    const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);
    (this.deps.presence ?? presentationPresence).apply({
      roomId: String(d.roomId),
      active: d.active === true,
      revision: typeof d.revision === 'number' && Number.isFinite(d.revision) ? d.revision : 0,
      sessionId: text(d.sessionId),
      studentId: text(d.studentId),
      studentName: text(d.studentName),
    });
  }

  private async recoveryDirective(data: unknown): Promise<void> {
    const outcome = mapRecoveryDirective(data);
    if (outcome.kind === 'invalid') {
      this.deps.log.warn(`${TAG} Invalid Msg75 payload received, ignoring`);
      return;
    }
    if (outcome.kind === 'ack') return;
    await this.callbacks.onRecoveryDirective?.(outcome.directive);
  }

  private runtimeStateReply(envelope: SocketEnvelope): void {
    if (envelope.status === 'success' || envelope.status === 'accepted') return;
    if (envelope.errorCode === 'unsupported_msg_type') return;
    const key = `${String(envelope.errorCode ?? '')}|${envelope.message ?? ''}`;
    if (this.runtimeStateRejections.has(key)) return;
    this.runtimeStateRejections.add(key);
    const said = envelope.message || (envelope.errorCode as string | undefined) || 'unknown';
    this.deps.monitor('warn', {
      module: 'SignalingClient',
      eventCode: 'ROOM_RUNTIME_STATE_REPORT_REJECTED',
      message: `${RUNTIME_STATE_REJECTED_TEXT}${said}`,
      context: {
        clientId: this.clientId,
        handled: true,
        extra: { errorCode: envelope.errorCode ?? null, roomId: this.roomId() },
      },
    });
  }

  private async dispatch(raw: Record<string, unknown>): Promise<void> {
    if (typeof raw.type !== 'string' || !raw.type) {
      this.deps.log.warn(`${TAG} Message missing type field, ignoring`);
      return;
    }
    if (typeof raw.fromId !== 'string' || !raw.fromId || typeof raw.toId !== 'string' || !raw.toId) {
      this.deps.log.warn(`${TAG} Message missing fromId/toId fields, ignoring`, { type: raw.type });
      return;
    }
    if (raw.toId !== this.clientId) {
      this.deps.log.warn(`${TAG} Signaling message addressed to different client, ignoring`, {
        type: raw.type,
        toId: raw.toId,
      });
      return;
    }
    const record = normalizeSignalingRecord(raw);
    let callbackName: keyof SignalingCallbacks | undefined;
    if (record.type === 'handshake') {
      if (record.subtype === 'realtime_uplink_bitrate') return;
      callbackName = HANDSHAKE_CALLBACKS[record.subtype ?? ''];
      if (!callbackName) {
        this.deps.log.warn(`${TAG} Unknown handshake subtype:`, record.subtype);
        return;
      }
    } else if (FILE_TRANSFER_TYPES.has(record.type)) {
      return;
    } else {
      callbackName = RECORD_CALLBACKS[record.type];
      if (!callbackName) {
        this.deps.log.warn(`${TAG} Unknown message type:`, record.type);
        return;
      }
    }
    this.debugOnce(
      'received',
      `${record.type}|${record.fromId}`,
      `${TAG} Received ${record.type} from ${record.fromId}`,
    );
    const callback = this.callbacks[callbackName] as RecordCallback | undefined;
    if (!callback) {
      if (REQUIRED_CALLBACKS.has(callbackName))
        this.deps.log.error(`${TAG} No ${callbackName} handler for ${record.type}`);
      return;
    }
    await callback(record);
  }

  // Identical debug lines (same key and signature) at most once per window; repeats are counted.
  private debugOnce(key: string, signature: string, ...args: unknown[]): void {
    const id = `${key}|${signature}`;
    const now = this.deps.timers.now();
    const seen = this.debugSeen.get(id);
    if (seen && now - seen.at < DEBUG_LOG_WINDOW_MS) {
      seen.suppressed += 1;
      return;
    }
    const suppressed = seen?.suppressed ?? 0;
    this.debugSeen.set(id, { at: now, suppressed: 0 });
    this.deps.log.debug(...args, ...(suppressed > 0 ? [`(${suppressed} repeats suppressed)`] : []));
  }
}
