// `useClassControl`: the screens start and end the class of the current room, and hand the teacher's place to a
// whiteboard, through the page's class service, and read whether a class runs, a busy flag and the last error.
// The screen hands in the service, the socket's state and its room as it already holds them.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import {
  ClassControl,
  type ClassControlRoom,
  type ClassControlService,
  type ClassControlState,
} from '../services/room/classControl';

export interface ClassControlValue extends ClassControlState {
  isConnected: boolean;
  startClass: ClassControl['startClass'];
  endClass: ClassControl['endClass'];
  prepareTeacherHandoff: ClassControl['prepareTeacherHandoff'];
  claimTeacherHandoff: ClassControl['claimTeacherHandoff'];
  endTeacherHandoff: ClassControl['endTeacherHandoff'];
}

export interface ClassControlInputs {
  service: ClassControlService | null;
  isConnected: boolean;
  room: ClassControlRoom;
}

export function useClassControl(inputs: ClassControlInputs): ClassControlValue {
  const latest = useRef(inputs);
  latest.current = inputs;
  const [control] = useState(
    () =>
      new ClassControl({
        service: () => latest.current.service,
        isConnected: () => latest.current.isConnected,
        room: () => latest.current.room,
        log: console,
      }),
  );
  const { service, isConnected, room } = inputs;
  useEffect(() => control.follow(service), [control, service]);
  useEffect(() => control.syncRoom(room.classStarted), [control, room.classStarted]);
  const state = useSyncExternalStore(control.subscribe, control.getState);
  return useMemo(
    () => ({
      ...state,
      isConnected,
      startClass: (roomId, startedBy) => control.startClass(roomId, startedBy),
      endClass: (roomId, endedBy, reason) => control.endClass(roomId, endedBy, reason),
      prepareTeacherHandoff: (roomId, whiteboardClientId) => control.prepareTeacherHandoff(roomId, whiteboardClientId),
      claimTeacherHandoff: (roomId) => control.claimTeacherHandoff(roomId),
      endTeacherHandoff: (roomId) => control.endTeacherHandoff(roomId),
    }),
    [state, isConnected, control],
  );
}
