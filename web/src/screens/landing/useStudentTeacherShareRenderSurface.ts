// The teacher's share as a participant's in-class screen draws it: the tracker's state, followed while the screen
// is mounted, and whether the share fills the screen. A host only notes that it does not show its own share.
import { useEffect, useState, useSyncExternalStore } from 'react';
import {
  TeacherShareSurfaceTracker,
  type SurfaceRoom,
  type SurfaceState,
  type SurfaceTrackerDeps,
} from './teacherShareSurface';

export interface TeacherShareSurfaceInputs extends SurfaceTrackerDeps {
  room: SurfaceRoom | null;
  isHost: boolean;
  /** A participant presenting the own screen does not see the teacher's share full screen. */
  isPresenter: boolean;
  inShell(): boolean;
}

export interface TeacherShareSurface extends SurfaceState {
  fullScreen: boolean;
}

export function teacherShareFullScreen(state: SurfaceState, isHost: boolean, isPresenter: boolean, inShell: boolean) {
  if (isHost || isPresenter) return false;
  return (state.renderable && inShell) || state.stream !== null;
}

export function useStudentTeacherShareRenderSurface(inputs: TeacherShareSurfaceInputs): TeacherShareSurface {
  const { reception, activeStreams, timers, log, room, isHost, isPresenter } = inputs;
  const [tracker, setTracker] = useState<TeacherShareSurfaceTracker | null>(null);
  useEffect(() => {
    const next = new TeacherShareSurfaceTracker({ reception, activeStreams, timers, log });
    setTracker(next);
    return () => next.dispose();
  }, [reception, activeStreams, timers, log]);
  const hostId = room?.hostId ?? null;
  const roomKey = JSON.stringify([hostId, room?.clientIds ?? [], Object.keys(room?.clients ?? {})]);
  useEffect(() => {
    tracker?.setRoom(room);
    // The room's identity for the surface is its host and members only.
    // `roomKey` stands for the room: only its host and members matter to the surface.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tracker, roomKey]);
  const state = useSyncExternalStore(
    (listener) => tracker?.subscribe(listener) ?? (() => undefined),
    () => tracker?.getState() ?? IDLE,
  );
  const suppressed = isHost && state.target !== null && state.stream !== null;
  useEffect(() => {
    if (suppressed) log.warn('[MonitoringDefault] TEACHER_SHARE_SURFACE_SUPPRESSED_BY_TEACHER_ROLE');
  }, [suppressed, state.target, log]);
  return { ...state, fullScreen: teacherShareFullScreen(state, isHost, isPresenter, inputs.inShell()) };
}

const IDLE: SurfaceState = {
  target: null,
  resolution: 'none',
  waitReason: 'missing-target',
  freshness: 'missing-target',
  owner: 'teacher-share-target',
  renderable: false,
  stream: null,
  teacherShareSessionId: null,
  contractSessionId: null,
  activeLaneId: null,
};
