// What the share panel shows per student: the status of the active tab's last share, the failed list the
// failed-only button selects, and the words that sum up the current selection. Free of React.
import type { TransferProgress } from '../../../hooks/useFileTransfer';
import type { TransferResult } from '../../../services/fileTransfer/send';

export const SHARE_TABS = ['url', 'app', 'file', 'collectFile', 'collection'] as const;
export type ShareTab = (typeof SHARE_TABS)[number];

export type ShareStatus = 'pending' | 'success' | 'failed' | 'no-response' | 'delayed';

export interface LastShareInfo {
  targetStudentIds: string[];
  startedAt: number;
}

/** First result per student of a link or app share; `success` says how it went. */
export type ShareResults = Record<string, { success: boolean }>;

/** A link or app share: pending targets with no result are no-response (the share is over as far as the panel waits). */
export function resultStatuses(last: LastShareInfo | null, results: ShareResults): Record<string, ShareStatus> {
  const statuses: Record<string, ShareStatus> = {};
  for (const id of last?.targetStudentIds ?? []) {
    const result = results[id];
    statuses[id] = result ? (result.success ? 'success' : 'failed') : 'no-response';
  }
  return statuses;
}

export const WAITING_DELAY_MS = 3_000;
export const HEARTBEAT_LATE_MS = 25_000;
export const RETRANSMIT_LATE_MS = 10_000;
export const STAGE_LATE_MS = 30_000;

export interface FileStatusInput {
  last: LastShareInfo | null;
  isTransferring: boolean;
  progress: TransferProgress | null;
  result: TransferResult | null;
  now: number;
}

function lateWhileRunning(id: string, progress: TransferProgress, now: number): boolean {
  const stage = progress.stage;
  const ready = (progress.readyStudentIds ?? []).includes(id);
  const stageAge = now - progress.stageStartedAt;
  if (stage === 'waiting_students') return !ready && stageAge >= WAITING_DELAY_MS;
  if (stage !== 'verifying' && stage !== 'retransmitting') return false;
  if (!ready) return false;
  if ((progress.receiverHeartbeatStudentIds ?? []).includes(id)) {
    const at = progress.receiverActivityAt?.[id];
    return at !== undefined && now - at >= HEARTBEAT_LATE_MS;
  }
  return (stage === 'retransmitting' && stageAge >= RETRANSMIT_LATE_MS) || stageAge >= STAGE_LATE_MS;
}

/** The file tab: pending targets, then what the running transfer says, then its result. */
export function fileStatuses(input: FileStatusInput): Record<string, ShareStatus> {
  const statuses: Record<string, ShareStatus> = {};
  const targets = input.last?.targetStudentIds ?? [];
  for (const id of targets) statuses[id] = 'pending';
  const { progress, result } = input;
  if (input.isTransferring && progress) {
    const completed = new Set(progress.completedStudentIds ?? []);
    const failed = new Set(progress.failedStudentIds ?? []);
    for (const id of targets) {
      if (completed.has(id)) statuses[id] = 'success';
      else if (failed.has(id)) statuses[id] = 'failed';
      else if (lateWhileRunning(id, progress, input.now)) statuses[id] = 'delayed';
    }
    return statuses;
  }
  if (!result) return statuses;
  for (const id of result.completedStudents) if (id in statuses) statuses[id] = 'success';
  for (const id of Object.keys(result.failedStudents)) if (id in statuses) statuses[id] = 'failed';
  for (const id of targets) if (statuses[id] === 'pending' || statuses[id] === 'delayed') statuses[id] = 'no-response';
  return statuses;
}

/** Failed and no-response students, each once. */
export function failedOf(statuses: Record<string, ShareStatus>): string[] {
  return Object.keys(statuses).filter((id) => statuses[id] === 'failed' || statuses[id] === 'no-response');
}

export const SUMMARY_TEXTS = {
  none: '학생 선택',
  all: '전체',
  failedOnly: '실패만',
  manual: '직접 선택',
} as const;

const sameSet = (a: readonly string[], b: readonly string[]) => {
  if (a.length !== b.length) return false;
  const set = new Set(a);
  return b.every((id) => set.has(id));
};

/** The words for the selection: none, all, a group it equals, the failed list it equals, else chosen by hand. */
export function selectionSummary(
  selected: readonly string[],
  allIds: readonly string[],
  groups: readonly { name: string; members: readonly string[] }[],
  failed: readonly string[],
): string {
  if (selected.length === 0) return SUMMARY_TEXTS.none;
  if (allIds.length > 0 && sameSet(selected, allIds)) return SUMMARY_TEXTS.all;
  const group = groups.find((g) => g.members.length > 0 && sameSet(selected, g.members));
  if (group) return group.name;
  if (failed.length > 0 && sameSet(selected, failed)) return SUMMARY_TEXTS.failedOnly;
  return SUMMARY_TEXTS.manual;
}

/** The send window's one percentage for a transfer's progress. */
export function progressPercent(progress: TransferProgress | null): number {
  if (!progress) return 0;
  const total = progress.totalStudents ?? 0;
  switch (progress.stage) {
    case 'preparing':
      return 0.1 * (progress.prepProgress ?? 0);
    case 'waiting_students':
      return 10 + (total > 0 ? (5 * (progress.readyStudents ?? 0)) / total : 0);
    case 'transmitting':
      return progress.transmitProgress ?? 0;
    case 'retransmitting':
      return 85 + 0.1 * (progress.retransmitProgress ?? 0);
    case 'verifying':
      return 95 + 0.05 * (progress.verifyProgress ?? 0);
    case 'completed':
      return 100;
    default:
      return total > 0 ? (100 * ((progress.completedStudents ?? 0) + (progress.failedStudents ?? 0))) / total : 0;
  }
}
