// The receive-context parts of one page, over its signalling client: the teacher's authority (dispatch and
// acknowledgements), the student's contexts, the baseline lifecycle and the presentation seeds, and the signalling
// callbacks that feed them. Records are read by the sender the service stamped on them. Single page thread.
import type { Timers } from '../../services/http/timers';
import type { ReceiveContext, SignalingRecord } from '../signaling';
import { BaselineLifecycleOrchestrator } from './baselineLifecycleOrchestrator';
import {
  normalizeContext,
  type ReceiveSeed,
  type TeacherReceiveContextAck,
  type TeacherReceiveContextEnvelope,
  type TeacherReceiveContextStatus,
} from './envelope';
import { PresentationReceiveSeeds } from './presentationSeeds';
import { loggingUplink, StudentReceiveContexts, type ReceiveContextUplink } from './studentReceiveContexts';
import { StudentReceiveContextStatusReports } from './studentStatusReports';
import {
  TeacherReceiveContextAuthority,
  type AckOutcome,
  type ReceiveContextTransport,
} from './teacherReceiveContextAuthority';

const TAG = '[TeacherReceiveContext]';
const isStudentId = (id: string) => /^(student-|special-room-)/.test(id);

// What the runtime sends through the page's signalling client.
export interface ReceiveContextSignaling {
  sendTeacherReceiveContext?(sessionId: string, toId: string, context: ReceiveContext): boolean;
  sendTeacherReceiveContextRequest?(
    sessionId: string,
    toId: string,
    request: { requestId?: string; reason?: string; studentId?: string },
  ): boolean;
}

// The teacher's handlers of a student's request and status; the dispatch controller replaces these.
export interface TeacherContextHandlers {
  request(record: SignalingRecord): void;
  status(studentId: string, status: TeacherReceiveContextStatus): void;
}

export interface ReceiveContextRuntimeDeps {
  clientId(): string;
  isTeacher(): boolean;
  room(): { roomId: number | null; hostId?: string | null };
  signaling(): ReceiveContextSignaling | null;
  timers: Timers;
  log: Pick<Console, 'info' | 'warn'>;
  randomId(): string;
  lifecycle?: BaselineLifecycleOrchestrator;
  uplink?: ReceiveContextUplink;
  // The teacher's seed for a student (the monitoring service's); none until it is prepared.
  seedFor?(studentId: string): ReceiveSeed | null;
  teacherHandlers?: Partial<TeacherContextHandlers>;
}

export class ReceiveContextRuntime {
  readonly lifecycle: BaselineLifecycleOrchestrator;
  readonly authority: TeacherReceiveContextAuthority;
  readonly student: StudentReceiveContexts;
  readonly presentationSeeds = new PresentationReceiveSeeds();
  // The student's reports of its uplink's milestones towards each teacher's committed context.
  readonly statusReports: StudentReceiveContextStatusReports;
  private readonly teacherHandlers: TeacherContextHandlers;

  constructor(private readonly deps: ReceiveContextRuntimeDeps) {
    const { timers, log, randomId } = deps;
    this.lifecycle = deps.lifecycle ?? new BaselineLifecycleOrchestrator({ now: timers.now, log });
    this.authority = new TeacherReceiveContextAuthority({
      timers,
      log,
      randomId,
      seedFor: (studentId) => this.presentationSeeds.read(studentId) ?? deps.seedFor?.(studentId) ?? null,
    });
    this.statusReports = new StudentReceiveContextStatusReports({
      committed: (teacherId) => this.student.getCommitted(teacherId),
      send: (teacherId, status) =>
        deps.signaling()?.sendTeacherReceiveContext?.(this.sessionId(), teacherId, { ...status }) ?? false,
      log,
    });
    const uplink = deps.uplink ?? loggingUplink(log);
    this.student = new StudentReceiveContexts({
      clientId: deps.clientId,
      isTeacher: deps.isTeacher,
      hostId: () => deps.room().hostId ?? null,
      sessionId: () => this.sessionId(),
      timers,
      log,
      randomId,
      sendAck: (teacherId, ack) => this.send(teacherId, ack),
      sendRequest: (teacherId, request) =>
        deps.signaling()?.sendTeacherReceiveContextRequest?.(request.sessionId, teacherId, request) ?? false,
      lifecycle: this.lifecycle,
      // An uplink action taken for a committed context is the start the teacher's ledger waits for.
      uplink: {
        run: (command) => {
          uplink.run(command);
          if (command.action !== 'none')
            this.statusReports.report(command.teacherId, 'startup_started', command.action);
        },
        restartShare: (teacherId, reason) => uplink.restartShare(teacherId, reason),
        surveillanceAttemptActive: (teacherId) => uplink.surveillanceAttemptActive(teacherId),
        videoStrategy: (teacherId) => uplink.videoStrategy(teacherId),
        opensTransitions: uplink.opensTransitions,
      },
    });
    this.teacherHandlers = {
      request: (record) => log.info(`${TAG} Student request not handled yet`, { fromId: record.fromId }),
      status: (studentId, status) => log.info(`${TAG} Student status not handled yet`, { studentId, ...status }),
      ...deps.teacherHandlers,
    };
  }

  private sessionId(): string {
    const { roomId } = this.deps.room();
    return roomId === null ? '' : String(roomId);
  }

  private send(toId: string, payload: TeacherReceiveContextEnvelope | TeacherReceiveContextAck): boolean {
    return (
      this.deps.signaling()?.sendTeacherReceiveContext?.(payload.sessionId || this.sessionId(), toId, { ...payload }) ??
      false
    );
  }

  // The transport of a teacher's dispatch to one student.
  transportFor(studentId: string, hooks: Omit<ReceiveContextTransport, 'send'> = {}): ReceiveContextTransport {
    return { send: (payload) => this.send(studentId, payload), ...hooks };
  }

  dispatch(
    payload: TeacherReceiveContextEnvelope,
    dispatchReason: string,
    hooks: Omit<ReceiveContextTransport, 'send'> = {},
  ) {
    return this.authority.dispatchInitialContext(this.transportFor(payload.studentId, hooks), payload, {
      dispatchReason,
    });
  }

  // The student's acknowledgement, taken under the sender the service stamped.
  acknowledge(record: SignalingRecord, hooks: Omit<ReceiveContextTransport, 'send'> = {}): AckOutcome | null {
    if (!this.deps.isTeacher() || !isStudentId(record.fromId)) return null;
    const ack: TeacherReceiveContextAck = {
      ...normalizeContext(record, this.deps.randomId),
      studentId: record.fromId,
      subtype: 'teacher_receive_context_ack',
      duplicate: record.duplicate === true,
    };
    return this.authority.acknowledge(this.transportFor(record.fromId, hooks), ack);
  }

  callbacks() {
    return {
      onTeacherReceiveContext: (record: SignalingRecord) => void this.student.handleTeacherReceiveContext(record),
      onTeacherReceiveContextAck: (record: SignalingRecord) => void this.acknowledge(record),
      onTeacherReceiveContextRequest: (record: SignalingRecord) => {
        if (this.deps.isTeacher() && isStudentId(record.fromId)) this.teacherHandlers.request(record);
      },
      onTeacherReceiveContextStatus: (record: SignalingRecord) => {
        if (!this.deps.isTeacher() || !isStudentId(record.fromId)) return;
        const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);
        this.teacherHandlers.status(record.fromId, {
          subtype: 'teacher_receive_context_status',
          status: text(record.status) ?? '',
          detail: text(record.detail),
          nativeActiveOwnerState: text(record.nativeActiveOwnerState),
          requestId: text(record.requestId) ?? '',
          lineageId: text(record.lineageId) ?? '',
          epoch: typeof record.epoch === 'number' ? record.epoch : 0,
        });
      },
    };
  }

  // A participant left: a student forgets that teacher's context, a teacher the student's dispatch.
  forgetParticipant(participantId: string): void {
    if (this.deps.isTeacher()) {
      this.authority.clear(participantId);
      this.presentationSeeds.clear(participantId);
    } else {
      this.student.clearTeacherReceiveContext(participantId);
      this.statusReports.forget(participantId);
    }
  }

  reset(): void {
    this.authority.clearAll();
    this.student.reset();
    this.statusReports.forget(null);
    this.presentationSeeds.clearAll();
    this.lifecycle.reset();
  }
}
