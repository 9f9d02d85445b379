// What the poll screens decide without a DOM: the remaining time, who may vote, the leading options, the status
// line and the teacher's button, card widths and scales, and the roster students the creator can pick.
import type { PollConfig, PollSnapshot } from '../../../services/poll/model';
import { POLL_LIMITS } from '../../../services/poll/model';

type T = (key: string, ...args: unknown[]) => string;

export const CLOCK_TICK_MS = 250;

/** Whole seconds left, counting the time since the packet arrived; at least 0; null without a limit. */
export function remainingSeconds(snapshot: PollSnapshot, arrivedAt: number, now: number): number | null {
  if (snapshot.endsAt === undefined) return null;
  const left = snapshot.endsAt - snapshot.serverTime - Math.max(0, now - arrivedAt);
  return Math.max(0, Math.ceil(left / 1000));
}

export const isUrgent = (snapshot: PollSnapshot, remaining: number | null) =>
  snapshot.status === 'open' && remaining !== null && remaining <= 10;

export interface VoteGate {
  isHost: boolean;
  busy: boolean;
  connected: boolean;
  remaining: number | null;
}

/** Whether this user may vote now. */
export function canVote(snapshot: PollSnapshot, gate: VoteGate): boolean {
  if (gate.isHost || gate.busy || !gate.connected) return false;
  if (snapshot.status !== 'open' || gate.remaining === 0 || !snapshot.eligible) return false;
  return !(snapshot.ownResponse && !snapshot.config.allowChange);
}

export const votesOf = (snapshot: PollSnapshot, optionId: string): number | null => {
  const tally = snapshot.tallies?.find((entry) => entry.optionId === optionId);
  return tally ? tally.votes : null;
};

/** The option ids marked on the cards and the key of the mark. */
export function markedOptions(snapshot: PollSnapshot): { ids: string[]; key: string } | null {
  if (snapshot.status === 'closed') {
    const result = snapshot.result;
    if (!result || result.kind === 'no_votes') return null;
    return { ids: result.optionIds, key: result.kind === 'winner' ? 'poll.finalResult' : 'poll.tiedResult' };
  }
  if (snapshot.config.visibility !== 'live' || !snapshot.tallies) return null;
  const top = Math.max(0, ...snapshot.tallies.map((tally) => tally.votes));
  if (top <= 0) return null;
  return {
    ids: snapshot.tallies.filter((tally) => tally.votes === top).map((tally) => tally.optionId),
    key: 'poll.currentLeader',
  };
}

const titlesOf = (config: PollConfig, ids: string[]) =>
  ids.map((id) => config.options.find((option) => option.id === id)?.title ?? id).join(' · ');

/** The status line: the draw, the result, the time being up, or how the poll runs. */
export function statusLine(snapshot: PollSnapshot, remaining: number | null, drawPending: boolean, t: T): string {
  if (drawPending) return t('poll.drawing');
  if (snapshot.status === 'closed') {
    const result = snapshot.result;
    if (!result) return t('poll.checkingResults');
    if (result.kind === 'no_votes') return t('poll.noVotes');
    const names = titlesOf(snapshot.config, result.optionIds);
    return t(result.kind === 'tie' ? 'poll.tie' : 'poll.winner', { names });
  }
  if (remaining === 0) return t('poll.timeExpired');
  return t(snapshot.config.visibility === 'live' ? 'poll.livePoll' : 'poll.inProgress');
}

export type TeacherButton = {
  key: string;
  args?: Record<string, unknown>;
  disabled: boolean;
  action: 'close' | 'new' | null;
};

export function teacherButton(snapshot: PollSnapshot, busy: boolean, drawPending: boolean): TeacherButton {
  if (drawPending) return { key: 'poll.drawing', disabled: true, action: null };
  if (snapshot.status === 'closed') return { key: 'poll.new', disabled: false, action: 'new' };
  if (busy) return { key: 'poll.closing', disabled: true, action: null };
  const missing = Math.max(0, snapshot.participantCount - snapshot.respondedCount);
  if (missing > 0) return { key: 'poll.earlyClose', args: { count: missing }, disabled: false, action: 'close' };
  return { key: 'poll.end', disabled: false, action: 'close' };
}

/** The message under the header: the error, the reconnecting notice, or the spectator's notice. */
export function messageOf(error: string | null, connected: boolean, snapshot: PollSnapshot, isHost: boolean, t: T) {
  if (error) return t(error);
  if (!connected) return t('poll.reconnecting');
  if (!isHost && !snapshot.eligible) return t('poll.spectating');
  return null;
}

/** A card's width as a share of the row, and whether cards are compact. */
export function cardLayout(optionCount: number, windowWidth: number): { width: string; compact: boolean } {
  if (optionCount >= 5) return { width: windowWidth >= 1050 ? '48%' : '100%', compact: true };
  if (windowWidth >= 1050) return { width: optionCount === 4 ? '22%' : '31%', compact: false };
  return { width: windowWidth >= 650 ? '46%' : '100%', compact: false };
}

/** The scale a card eases to: a result card grows by s, a leading or own open choice by s / 2. */
export function cardScale(input: {
  compact: boolean;
  windowWidth: number;
  fontScale: number;
  result: boolean;
  leadingOrOwn: boolean;
}): number {
  const s = input.compact || input.windowWidth < 650 || input.fontScale > 1.2 ? 0.02 : 0.05;
  if (input.result) return 1 + s;
  return input.leadingOrOwn ? 1 + s / 2 : 1;
}

/** A voter as the voters list shows them. */
export const voterLabel = (voter: { userName: string; studentNumber: string }) =>
  [voter.studentNumber, voter.userName].filter((part) => part !== '').join(' ');

// ---- the creator's student picker

export interface CandidateStudent {
  id: string;
  name: string;
  grade: string;
  cls: string;
  number: string;
  avatar: string;
}

const textOf = (value: unknown) => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '');

/** The class's students, filtered by name (case-insensitive) and sorted by class, number, then name. */
export function candidateStudents(
  clients: Record<string, Record<string, unknown>> | undefined,
  filter: string,
  locale: string,
): CandidateStudent[] {
  const needle = filter.trim().toLocaleLowerCase(locale);
  const collator = new Intl.Collator(locale, { numeric: true });
  return Object.entries(clients ?? {})
    .filter(([, profile]) => profile?.type === 'student')
    .map(([id, profile]) => ({
      id,
      name: textOf(profile.userName) || id,
      grade: textOf(profile.studentGrade ?? profile.grade),
      cls: textOf(profile.studentClass ?? profile.class),
      number: textOf(profile.studentNumber),
      avatar: textOf(profile.avatarUrl ?? profile.avatar),
    }))
    .filter((student) => !needle || student.name.toLocaleLowerCase(locale).includes(needle))
    .sort(
      (a, b) =>
        collator.compare(a.cls, b.cls) || collator.compare(a.number, b.number) || collator.compare(a.name, b.name),
    );
}

/** A picked student as an option: the name, the class and number labels, and an https avatar when there is one. */
export function studentOption(
  student: CandidateStudent,
  webOrigin: string | null,
  t: T,
): { title: string; description: string; imageUrl?: string } {
  const labels = [
    student.cls ? t('poll.studentClass', { grade: student.grade, cls: student.cls }) : '',
    student.number ? t('poll.studentNumber', { number: student.number }) : '',
  ].filter(Boolean);
  let avatar = student.avatar;
  if (avatar.startsWith('/') && webOrigin) {
    try {
      avatar = new URL(avatar, webOrigin).href;
    } catch {
      avatar = '';
    }
  }
  return {
    title: student.name.slice(0, POLL_LIMITS.maxOptionTitleLength),
    description: labels.join(' ').slice(0, POLL_LIMITS.maxOptionDescriptionLength),
    ...(avatar.startsWith('https://') ? { imageUrl: avatar } : {}),
  };
}
