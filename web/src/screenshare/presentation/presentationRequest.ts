// The presentation request to the classroom service (STUDENT_PRESENTATION): "start" or "stop" for a room, matched
// to its reply by request id and confirmed by the reply's state; the confirmed state (and every state the service
// sends the room) becomes the local one, whose revision the next request expects. Page thread; timers injected.
import type { Timers } from '../../services/http/timers';
import { MsgType, type SocketEnvelope } from '../../services/socket/msgTypes';
import { fromRoomHost, type HostOnlyGate } from '../../services/room/hostOnly';
import { PresentationError } from './presentationErrors';

export const PRESENTATION_RESPONSE_TIMEOUT_MS = 8_000;

export interface PresentationTransport {
  sendMessage(msgType: number, body: unknown): boolean;
  onMessageType(msgType: number, handler: (envelope: SocketEnvelope) => void): () => void;
}

export interface PresentationState {
  roomId: number | string | null;
  active: boolean;
  sessionId: string | null;
  studentId: string | null;
  revision: number;
}

const EMPTY: PresentationState = { roomId: null, active: false, sessionId: null, studentId: null, revision: 0 };

interface Pending {
  requestId: string;
  action: 'start' | 'stop';
  roomId: number | string;
  sessionId: string | null;
  settle(error: PresentationError | null): void;
}

export class PresentationRequests {
  private state: PresentationState = EMPTY;
  private sequence = 0;
  private readonly pending = new Map<string, Pending>();
  private readonly listeners = new Set<() => void>();
  private unlisten: (() => void) | null = null;
  private transport: PresentationTransport | null = null;

  constructor(
    private readonly timers: Timers,
    private readonly gate: HostOnlyGate,
  ) {}

  /** Listens on the room's transport (a new transport replaces the old one). */
  attach(transport: PresentationTransport | null): void {
    if (transport === this.transport) return;
    this.unlisten?.();
    this.unlisten = null;
    this.transport = transport;
    if (transport) this.unlisten = transport.onMessageType(MsgType.STUDENT_PRESENTATION, (e) => this.onMessage(e));
  }

  getState(): PresentationState {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Sends the request and resolves once the service confirmed it. */
  send(
    action: 'start' | 'stop',
    roomId: number | string,
    sessionId: string | null,
    studentId: string | null,
  ): Promise<void> {
    const requestId = `presentation-request-${++this.sequence}`;
    const expectedRevision = String(this.state.roomId) === String(roomId) ? this.state.revision : 0;
    const body = { roomId, action, sessionId, studentId, requestId, expectedRevision };
    return new Promise<void>((resolve, reject) => {
      const timer = this.timers.setTimeout(
        () => entry.settle(new PresentationError('responseTimeout')),
        PRESENTATION_RESPONSE_TIMEOUT_MS,
      );
      const entry: Pending = {
        requestId,
        action,
        roomId,
        sessionId,
        settle: (error) => {
          if (!this.pending.delete(requestId)) return;
          this.timers.clearTimeout(timer);
          if (error) reject(error);
          else resolve();
        },
      };
      this.pending.set(requestId, entry);
      if (!this.transport?.sendMessage(MsgType.STUDENT_PRESENTATION, body))
        entry.settle(new PresentationError('connectionRequired'));
    });
  }

  private onMessage(envelope: SocketEnvelope): void {
    const data = (envelope.data ?? null) as Record<string, unknown> | null;
    const requestId = typeof data?.requestId === 'string' ? data.requestId : envelope.requestId;
    const pending = typeof requestId === 'string' ? this.pending.get(requestId) : undefined;
    if (envelope.status !== undefined && envelope.status !== 'success') {
      pending?.settle(new PresentationError('requestFailed'));
      return;
    }
    if (!data) return;
    const state = stateOf(data);
    if (!pending) {
      // The room's new state as the service sends it to every member.
      if (state.roomId !== null && fromRoomHost(this.gate, 'Presentation', data)) this.replace(state);
      return;
    }
    const sameRoom = String(state.roomId) === String(pending.roomId);
    const confirmed =
      sameRoom && (pending.action === 'start' ? state.sessionId === pending.sessionId : state.active === false);
    if (!confirmed) {
      pending.settle(new PresentationError('requestFailed'));
      return;
    }
    this.replace(state);
    pending.settle(null);
  }

  private replace(state: PresentationState): void {
    this.state = state;
    for (const listener of [...this.listeners]) listener();
  }
}

function stateOf(data: Record<string, unknown>): PresentationState {
  const text = (value: unknown) => (typeof value === 'string' && value ? value : null);
  const roomId = typeof data.roomId === 'number' || typeof data.roomId === 'string' ? data.roomId : null;
  const revision = typeof data.revision === 'number' && Number.isFinite(data.revision) ? data.revision : 0;
  return {
    roomId,
    active: data.active === true,
    sessionId: text(data.sessionId),
    studentId: text(data.studentId),
    revision,
  };
}
