// The room-code and participants dialogs' rows and texts, free of React.
export const ROOM_CODE_TEXTS = {
  label: '수업 참여 코드',
  noCode: '------',
  hint: '코드를 입력하거나 QR코드를 스캔하여 수업에 참여할 수 있습니다',
} as const;

export const PARTICIPANTS_TEXTS = {
  title: '참여자 목록',
  current: '현재 참여자',
  started: '수업 시작',
  teacher: '선생님',
  me: '나',
  empty: '참여자가 없습니다',
  close: '닫기',
} as const;

export const participantTotal = (count: number) => `총 ${count}명`;

/** The class start as hours and minutes of the local clock, "--:--" before the start. */
export function startTimeText(startedAt: string | number | null | undefined): string {
  if (startedAt === null || startedAt === undefined || startedAt === '') return '--:--';
  const at = new Date(typeof startedAt === 'number' ? startedAt : Date.parse(startedAt));
  if (Number.isNaN(at.getTime())) return '--:--';
  return `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
}

export interface ParticipantRow {
  clientId: string;
  name: string;
  /** "선생님", "나", or the student's class and number. */
  tags: string[];
}

type Profile = Record<string, unknown> | null | undefined;

const text = (value: unknown): string =>
  typeof value === 'string' ? value.trim() : typeof value === 'number' && Number.isFinite(value) ? String(value) : '';

function nameOf(profile: Profile, id: string): string {
  for (const key of ['userName', 'UserName', 'displayName', 'enteredName', 'name']) {
    const name = text(profile?.[key]);
    if (name) return name;
  }
  return id;
}

/** Every participant of the room in its order: the teacher marked, the own entry marked, students' class and number. */
export function participantRows(input: {
  clientIds: readonly string[];
  clients: Record<string, Profile>;
  hostId: string | null;
  ownId: string | null;
}): ParticipantRow[] {
  const ids = input.clientIds.length > 0 ? input.clientIds : Object.keys(input.clients);
  return [...new Set(ids)].map((id) => {
    const profile = input.clients[id];
    const tags: string[] = [];
    if (id === input.hostId || profile?.type === 'teacher') tags.push(PARTICIPANTS_TEXTS.teacher);
    if (id === input.ownId) tags.push(PARTICIPANTS_TEXTS.me);
    if (profile?.type === 'student') {
      const klass = text(profile.studentClass);
      const number = text(profile.studentNumber);
      const place = [klass && `${klass}반`, number && `${number}번`].filter(Boolean).join(' ');
      if (place) tags.push(place);
    }
    return { clientId: id, name: nameOf(profile, id), tags };
  });
}
