// A student's view of a classmate's screen presented to the class: the room's presentation record (message 97)
// read as the presentation bar's phase, the student's role in it and the presenter's name.
import { useSyncExternalStore } from 'react';
import {
  presentationPresence,
  type PresentationPresence,
} from '../../../screenshare/teacher-share/presentationPresence';
import type { PresentationPhase } from './PresentationBar';

export interface StudentPresentationView {
  phase: PresentationPhase;
  role: 'presenter' | 'viewer';
  presenterName: string | null;
}

const NONE: StudentPresentationView = { phase: 'idle', role: 'viewer', presenterName: null };

/** Only a running presentation of this room counts; a record left from another room is ignored. */
export function studentPresentationView(
  presence: PresentationPresence,
  roomId: string | number | null,
  selfId: string | null,
): StudentPresentationView {
  if (!presence.active || roomId === null || presence.roomId !== String(roomId)) return NONE;
  const presenter = selfId !== null && presence.studentId === selfId;
  return { phase: 'presenting', role: presenter ? 'presenter' : 'viewer', presenterName: presence.studentName };
}

const subscribe = (listener: () => void) => presentationPresence.subscribe(listener);
const snapshot = () => presentationPresence.get();

/** The page's presentation record as this student sees it, following its changes. */
export function useStudentPresentation(roomId: string | number | null, selfId: string | null): StudentPresentationView {
  const presence = useSyncExternalStore(subscribe, snapshot);
  return studentPresentationView(presence, roomId, selfId);
}
