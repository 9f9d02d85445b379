// Identifiers of the teacher's share: the two peer-key grammars built on the share's session id, the contract and
// lane ids, ingress entry ids, and the test that tells a teacher-share record or negotiation from any other.
// Pure functions; any thread.

export const TEACHER_ID_PREFIX = 'teacher-';
export const RECV_SHARE_PREFIX = 'recv-share-';
export const SHARE_PREFIX = 'share-';

export const TEACHER_SHARE_CONTRACT = 'teacher-share';
export const TEACHER_BROADCAST_PRIMARY = 'teacher-broadcast-primary';
export const TEACHER_SHARE_PEER_ROLE = 'student-requesting-teacher-broadcast-primary';

export const isTeacherClientId = (id: unknown): id is string =>
  typeof id === 'string' && id.startsWith(TEACHER_ID_PREFIX);

// ---- "recv-share-" + participant + ":" + session: the student's receive key of a teacher share

export function buildRecvShareKey(participantId: string, teacherShareSessionId: string): string {
  return `${RECV_SHARE_PREFIX}${participantId}:${teacherShareSessionId}`;
}

export function parseRecvShareKey(key: unknown): { participantId: string; teacherShareSessionId: string } | null {
  if (typeof key !== 'string' || !key.startsWith(RECV_SHARE_PREFIX)) return null;
  const rest = key.slice(RECV_SHARE_PREFIX.length);
  const colon = rest.indexOf(':');
  if (colon <= 0 || colon === rest.length - 1) return null;
  const participantId = rest.slice(0, colon);
  const teacherShareSessionId = rest.slice(colon + 1);
  if (!participantId || !teacherShareSessionId) return null;
  return { participantId, teacherShareSessionId };
}

export const isRecvShareKey = (key: unknown): boolean => parseRecvShareKey(key) !== null;

// ---- "share-" + teacher + ":" + session: the teacher's send key of a share

export function buildShareKey(teacherId: string, teacherShareSessionId: string): string {
  return `${SHARE_PREFIX}${teacherId}:${teacherShareSessionId}`;
}

export function parseShareKey(key: unknown): { teacherId: string; teacherShareSessionId: string } | null {
  if (typeof key !== 'string' || !key.startsWith(SHARE_PREFIX)) return null;
  const rest = key.slice(SHARE_PREFIX.length);
  const colon = rest.indexOf(':');
  if (colon < 0) return null;
  const teacherId = rest.slice(0, colon);
  const teacherShareSessionId = rest.slice(colon + 1);
  if (!isTeacherClientId(teacherId) || !teacherShareSessionId) return null;
  return { teacherId, teacherShareSessionId };
}

export const isShareKey = (key: unknown): boolean => parseShareKey(key) !== null;

// ---- contract and lane ids

export function contractSessionIdFor(ownerId: string, teacherShareSessionId: string): string {
  return `teacher-share:${ownerId}:${teacherShareSessionId}`;
}

export function activeLaneIdFor(ownerId: string, teacherShareSessionId?: string | null): string {
  return `teacher-share-lane:${ownerId}:${teacherShareSessionId || 'pending'}`;
}

// Two lane ids name the same lane when equal, or when their last ":" parts are equal.
export function sameLane(a: unknown, b: unknown): boolean {
  if (typeof a !== 'string' || typeof b !== 'string' || !a || !b) return false;
  if (a === b) return true;
  return a.slice(a.lastIndexOf(':') + 1) === b.slice(b.lastIndexOf(':') + 1);
}

export function ingressEntryId(nowMs: number, random: () => number = Math.random): string {
  let suffix = '';
  for (let i = 0; i < 8; i += 1) suffix += Math.floor(random() * 36).toString(36);
  return `teacher-share-ingress:${nowMs}:${suffix}`;
}

// ---- belonging to the share

export interface ShareMarkers {
  contract?: unknown;
  intent?: unknown;
  peerRole?: unknown;
  teacherShareSessionId?: unknown;
}

// A negotiation (or a record carrying its fields) belongs to the teacher share when its contract, intent or peer
// role is the share's, or it names a teacher-share session.
export function isTeacherShareNegotiation(markers: ShareMarkers | null | undefined): boolean {
  if (!markers || typeof markers !== 'object') return false;
  return (
    markers.contract === TEACHER_SHARE_CONTRACT ||
    markers.contract === TEACHER_BROADCAST_PRIMARY ||
    markers.intent === TEACHER_BROADCAST_PRIMARY ||
    markers.peerRole === TEACHER_SHARE_PEER_ROLE ||
    (typeof markers.teacherShareSessionId === 'string' && markers.teacherShareSessionId.length > 0)
  );
}
