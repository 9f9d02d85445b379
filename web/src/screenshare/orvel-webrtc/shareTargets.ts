// Whom a share goes to. A teacher shares with the explicit target list when there is one, else with every student
// and receiver in the room; a student sends its thumbnails and realtime video only to its teacher. Pure.
export interface TargetRoom {
  clientIds: string[];
}

const TEACHER_TARGETS = /^(student-|special-room-|browser-|whiteboard-)/;

export function selectShareTargets(isTeacher: boolean, selfId: string, explicit: string[], room: TargetRoom): string[] {
  const others = room.clientIds.filter((id) => id !== selfId);
  if (!isTeacher) return others.filter((id) => id.startsWith('teacher-'));
  if (explicit.length > 0) return explicit.filter((id) => id !== selfId);
  return others.filter((id) => TEACHER_TARGETS.test(id));
}
