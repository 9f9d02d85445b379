// The student's reports of its uplink towards the teacher's committed receive context: started, offer sent, answer
// applied, streaming and failed, so the teacher's startup ledger moves. A report names the context it answers
// (request id, lineage, epoch); without a committed context there is nothing to report against. Each milestone is
// reported once per context, a failure once per context and detail. Single page thread.
import type { TeacherReceiveContextStatus } from './envelope';
import type { CommittedContext } from './studentReceiveContexts';

const TAG = '[TeacherReceiveContext]';

export type UplinkMilestone =
  'startup_started' | 'offer_sent' | 'answer_applied' | 'streaming_active' | 'startup_failed';

export interface StatusReportDeps {
  committed(teacherId: string): CommittedContext | null;
  send(teacherId: string, status: TeacherReceiveContextStatus): boolean;
  log: Pick<Console, 'info' | 'warn'>;
}

export class StudentReceiveContextStatusReports {
  private readonly sent = new Set<string>();

  constructor(private readonly deps: StatusReportDeps) {}

  report(teacherId: string, status: UplinkMilestone, detail: string | null = null): boolean {
    const committed = this.deps.committed(teacherId);
    if (!committed) return false;
    const { context } = committed;
    const key = `${teacherId}|${context.requestId}|${status}|${status === 'startup_failed' ? (detail ?? '') : ''}`;
    if (this.sent.has(key)) return false;
    this.sent.add(key);
    const realtime = context.targetBaseline === 'video';
    const payload: TeacherReceiveContextStatus = {
      subtype: 'teacher_receive_context_status',
      status,
      detail,
      nativeActiveOwnerState:
        status === 'streaming_active' ? (realtime ? 'realtime_active' : 'surveillance_active') : null,
      requestId: context.requestId,
      lineageId: context.lineageId,
      epoch: context.epoch,
    };
    const delivered = this.deps.send(teacherId, payload);
    this.deps.log.info(`${TAG} TEACHER_RECEIVE_CONTEXT_STATUS_SENT`, {
      teacherId,
      status,
      detail,
      requestId: context.requestId,
      delivered,
    });
    return delivered;
  }

  // The teacher or the class is gone: a later context reports afresh.
  forget(teacherId: string | null): void {
    if (teacherId === null) {
      this.sent.clear();
      return;
    }
    for (const key of [...this.sent]) if (key.startsWith(`${teacherId}|`)) this.sent.delete(key);
  }
}
