// The teacher share on the teacher's active-stream list: entries of a participant that look like a share but
// carry another contract or lane than the canonical one are retired, and the entries of a scope are removed. The
// list itself is the projection stream adapter's; it is reached through the port below. Page thread.
import { sameLane, TEACHER_BROADCAST_PRIMARY, TEACHER_SHARE_CONTRACT } from './ids';

export interface ActiveStreamEntry {
  clientId: string;
  contract?: string | null;
  contractSessionId?: string | null;
  activeLaneId?: string | null;
  teacherShareSessionId?: string | null;
  peerKey?: string | null;
  [field: string]: unknown;
}

export interface ActiveStreamPort {
  getActiveStreams(): ActiveStreamEntry[];
  commitActiveStreams(list: ActiveStreamEntry[], reason: string): void;
}

const looksLikeShare = (entry: ActiveStreamEntry) =>
  entry.contract === TEACHER_SHARE_CONTRACT ||
  entry.contract === TEACHER_BROADCAST_PRIMARY ||
  Boolean(entry.teacherShareSessionId) ||
  (typeof entry.contractSessionId === 'string' && entry.contractSessionId.startsWith('teacher-share:'));

export interface CanonicalShare {
  participantId: string;
  contractSessionId: string;
  activeLaneId: string;
}

// Returns how many entries went.
export function retireSplitIdentities(port: ActiveStreamPort, canonical: CanonicalShare, reason: string): number {
  const list = port.getActiveStreams();
  const kept = list.filter(
    (entry) =>
      entry.clientId !== canonical.participantId ||
      !looksLikeShare(entry) ||
      (entry.contractSessionId === canonical.contractSessionId &&
        sameLane(entry.activeLaneId ?? null, canonical.activeLaneId)),
  );
  if (kept.length !== list.length) port.commitActiveStreams(kept, reason);
  return list.length - kept.length;
}

export interface StreamScope {
  participantId: string;
  teacherShareSessionId?: string | null;
  contractSessionId?: string | null;
  activeLaneId?: string | null;
  peerKey?: string | null;
}

export function removeScopedEntries(port: ActiveStreamPort, scope: StreamScope, reason: string): number {
  const matches = (entry: ActiveStreamEntry) =>
    entry.clientId === scope.participantId &&
    (!scope.teacherShareSessionId || entry.teacherShareSessionId === scope.teacherShareSessionId) &&
    (!scope.contractSessionId || entry.contractSessionId === scope.contractSessionId) &&
    (!scope.activeLaneId || sameLane(entry.activeLaneId ?? null, scope.activeLaneId)) &&
    (!scope.peerKey || entry.peerKey === scope.peerKey);
  const list = port.getActiveStreams();
  const kept = list.filter((entry) => !matches(entry));
  if (kept.length !== list.length) port.commitActiveStreams(kept, reason);
  return list.length - kept.length;
}
