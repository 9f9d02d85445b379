// The teacher's record of who holds the authority over each student's share session: the share's ids, the owner
// and the descriptor the owner is bound to. The negotiation authority grows from this record. Page thread.
import { activeLaneIdFor, contractSessionIdFor } from '../teacher-share/ids';

export interface TeacherShareSessionAuthorityRecord {
  participantId: string;
  teacherShareSessionId: string;
  contractSessionId: string;
  activeLaneId: string;
  authorityOwnerId: string;
  boundDescriptor: { lineageId: string | null; epoch: number | null } | null;
  createdAt: number;
}

export interface AuthorityTupleInput {
  participantId: string;
  teacherShareSessionId: string;
  authorityOwnerId: string;
  contractSessionId?: string | null;
  activeLaneId?: string | null;
}

export class TeacherShareSessionAuthority {
  private readonly records = new Map<string, TeacherShareSessionAuthorityRecord>();

  constructor(private readonly now: () => number = Date.now) {}

  // Keeps the record of the same session; a new session replaces it.
  ensure(input: AuthorityTupleInput): TeacherShareSessionAuthorityRecord {
    const previous = this.records.get(input.participantId);
    if (previous && previous.teacherShareSessionId === input.teacherShareSessionId) return previous;
    const record: TeacherShareSessionAuthorityRecord = {
      participantId: input.participantId,
      teacherShareSessionId: input.teacherShareSessionId,
      contractSessionId:
        input.contractSessionId || contractSessionIdFor(input.authorityOwnerId, input.teacherShareSessionId),
      activeLaneId: input.activeLaneId || activeLaneIdFor(input.authorityOwnerId, input.teacherShareSessionId),
      authorityOwnerId: input.authorityOwnerId,
      boundDescriptor: null,
      createdAt: this.now(),
    };
    this.records.set(input.participantId, record);
    return record;
  }

  bindOwner(participantId: string, descriptor: { lineageId: string | null; epoch: number | null }): boolean {
    const record = this.records.get(participantId);
    if (!record) return false;
    record.boundDescriptor = { lineageId: descriptor.lineageId, epoch: descriptor.epoch };
    return true;
  }

  get = (participantId: string) => this.records.get(participantId) ?? null;
  delete = (participantId: string) => this.records.delete(participantId);
  clear = () => this.records.clear();
}
