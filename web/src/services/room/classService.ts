// `ClassService`: starts and ends the class in the current room and offers the teacher hand-off to a whiteboard.
// Start and end do not wait for their replies; any success reply updates the shared room state and the
// callbacks. Single page thread; timers and randomness are injected.
import type { Timers } from '../http/timers';
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import type { RoomState } from './roomState';

const TAG = '[ClassService]';
const TEACHER_HANDOFF_TIMEOUT_MS = 8_000;

interface ClassTransport {
  sendMessage(msgType: number, body: unknown, requestId?: string): boolean;
  onMessageType(msgType: number, handler: (envelope: SocketEnvelope) => void): () => void;
}

/** What the class service needs of the room service. */
interface ClassRoom {
  getRoomState(): RoomState;
  updateClassStatus(started: boolean, startedBy?: string | null, startedAt?: string | null): void;
}

export interface ClassStartedRecord {
  roomId: unknown;
  classStarted: boolean;
  startedBy: string | null;
  startedAt: string | null;
  clientCount: unknown;
}

export interface ClassEndedRecord {
  roomId: number | null;
  eventType: 'class_ended';
  endedBy: string;
  endedAt: string | null | undefined;
  duration: string;
  reason: string;
  cleanupActions: { screenSharesStopped: number; resourcesFreed: boolean };
  endedByProfile: Record<string, unknown>;
  message: string;
}

export interface ClassServiceDeps {
  transport: ClassTransport;
  room: ClassRoom;
  timers: Timers;
  random(): number;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

type Callback<T> = (record: T) => void;

export class ClassService {
  private readonly started = new Set<Callback<ClassStartedRecord>>();
  private readonly ended = new Set<Callback<ClassEndedRecord | Record<string, unknown>>>();
  private listenersOff: (() => void)[] = [];

  constructor(private readonly deps: ClassServiceDeps) {}

  setupListeners(): void {
    if (this.listenersOff.length > 0) return;
    const t = this.deps.transport;
    this.listenersOff = [
      t.onMessageType(MsgType.START_CLASS, (e) => this.onStartReply(e)),
      t.onMessageType(MsgType.END_CLASS, (e) => this.onEndReply(e)),
    ];
  }

  reinitializeListeners(): void {
    if (this.listenersOff.length > 0) {
      this.deps.log.warn(`${TAG} Listeners already set up; cleaning up before reinitializing`);
      this.cleanup();
    }
    this.setupListeners();
  }

  cleanup(): void {
    for (const off of this.listenersOff.splice(0)) off();
  }

  startClass(roomId: number, startedBy: string): boolean {
    const state = this.deps.room.getRoomState();
    if (state.roomId !== roomId) {
      this.deps.log.warn(`${TAG} Cannot start class: not in the specified room`);
      return false;
    }
    if (state.classStarted) {
      this.deps.log.warn(`${TAG} Class already started`);
      return false;
    }
    return this.deps.transport.sendMessage(MsgType.START_CLASS, { roomId, startedBy });
  }

  endClass(roomId: number, endedBy: string, reason: string): boolean {
    const state = this.deps.room.getRoomState();
    if (state.roomId !== roomId) {
      this.deps.log.warn(`${TAG} Cannot end class: not in the specified room`);
      return false;
    }
    if (!state.classStarted) {
      this.deps.log.warn(`${TAG} No class is currently started`);
      return false;
    }
    return this.deps.transport.sendMessage(MsgType.END_CLASS, { roomId, endedBy, reason });
  }

  onClassStarted(callback: Callback<ClassStartedRecord>): () => void {
    this.started.add(callback);
    return () => void this.started.delete(callback);
  }

  onClassEnded(callback: Callback<ClassEndedRecord | Record<string, unknown>>): () => void {
    this.ended.add(callback);
    return () => void this.ended.delete(callback);
  }

  /** The class end that the room state reported (the service's "classEnd" event). */
  notifyClassEndedFromRoomState(endedBy: string | undefined, endedAt: string | null | undefined): void {
    const state = this.deps.room.getRoomState();
    const who = endedBy ?? '';
    const record: ClassEndedRecord = {
      roomId: state.roomId,
      eventType: 'class_ended',
      endedBy: who,
      endedAt,
      duration: '0',
      reason: 'normal_end',
      cleanupActions: { screenSharesStopped: 0, resourcesFreed: true },
      endedByProfile: state.clients[who] ?? { type: 'student', userName: who, schoolName: '', avatarUrl: '' },
      message: `${who}님이 수업을 종료했습니다.`,
    };
    this.call(this.ended, record);
  }

  prepareTeacherHandoff(roomId: number, whiteboardClientId?: string): Promise<boolean> {
    return this.handoff({ roomId, action: 'prepare', ...(whiteboardClientId ? { whiteboardClientId } : {}) });
  }

  claimTeacherHandoff(roomId: number): Promise<boolean> {
    return this.handoff({ roomId, action: 'claim' });
  }

  endTeacherHandoff(roomId: number): Promise<boolean> {
    return this.handoff({ roomId, action: 'end' });
  }

  private handoff(body: Record<string, unknown>): Promise<boolean> {
    const { transport, timers } = this.deps;
    let suffix = '';
    for (let i = 0; i < 6; i += 1) suffix += Math.floor(this.deps.random() * 36).toString(36);
    const requestId = `teacher-handoff-${timers.now()}-${suffix}`;
    return new Promise<boolean>((resolve, reject) => {
      let settled = false;
      const finish = (action: () => void) => {
        if (settled) return;
        settled = true;
        timers.clearTimeout(timer);
        off();
        action();
      };
      const timer = timers.setTimeout(() => finish(() => resolve(false)), TEACHER_HANDOFF_TIMEOUT_MS);
      const off = transport.onMessageType(MsgType.TEACHER_HANDOFF, (envelope) => {
        if (envelope.requestId === requestId) finish(() => resolve(envelope.status === 'success'));
      });
      try {
        if (!transport.sendMessage(MsgType.TEACHER_HANDOFF, body, requestId)) finish(() => resolve(false));
      } catch (error) {
        finish(() => reject(error));
      }
    });
  }

  private onStartReply(envelope: SocketEnvelope): void {
    if (envelope.status !== 'success') return;
    const data = (envelope.data ?? {}) as Record<string, unknown>;
    const record: ClassStartedRecord = {
      roomId: data.roomId,
      classStarted: data.classStarted !== false,
      startedBy: typeof data.startedBy === 'string' ? data.startedBy : null,
      startedAt: typeof data.startedAt === 'string' ? data.startedAt : null,
      clientCount: data.clientCount,
    };
    this.deps.room.updateClassStatus(true, record.startedBy, record.startedAt);
    this.call(this.started, record);
  }

  private onEndReply(envelope: SocketEnvelope): void {
    if (envelope.status !== 'success') return;
    this.deps.room.updateClassStatus(false);
  }

  private call<T>(callbacks: Set<Callback<T>>, record: T): void {
    for (const callback of [...callbacks]) {
      try {
        callback(record);
      } catch (error) {
        this.deps.log.error(`${TAG} Class callback failed:`, error);
      }
    }
  }
}
