// `useClassControl`: the screens start and end the class of the current room, and hand the teacher's place to a
// whiteboard, through the page's class service, and read whether a class runs, a busy flag and the last error.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useRoomContext } from '../providers/RoomProvider';
import { useSocket } from '../providers/SocketProvider';
import { ClassControl, type ClassControlService, type ClassControlState } from '../services/room/classControl';

export interface ClassControlValue extends ClassControlState {
  isConnected: boolean;
  startClass: ClassControl['startClass'];
  endClass: ClassControl['endClass'];
  prepareTeacherHandoff: ClassControl['prepareTeacherHandoff'];
  claimTeacherHandoff: ClassControl['claimTeacherHandoff'];
  endTeacherHandoff: ClassControl['endTeacherHandoff'];
}

export function useClassControl(): ClassControlValue {
  const socket = useSocket();
  const { roomState } = useRoomContext();
  const service = (socket.socket?.classService as ClassControlService | null | undefined) ?? null;
  const latest = useRef({ service, isConnected: socket.isConnected, roomState });
  latest.current = { service, isConnected: socket.isConnected, roomState };
  const [control] = useState(
    () =>
      new ClassControl({
        service: () => latest.current.service,
        isConnected: () => latest.current.isConnected,
        room: () => ({
          roomId: latest.current.roomState.roomId,
          clientId: latest.current.roomState.currentClientId,
          classStarted: latest.current.roomState.classStarted,
        }),
        log: console,
      }),
  );
  useEffect(() => control.follow(service), [control, service]);
  useEffect(() => control.syncRoom(roomState.classStarted), [control, roomState.classStarted]);
  const state = useSyncExternalStore(control.subscribe, control.getState);
  return useMemo(
    () => ({
      ...state,
      isConnected: socket.isConnected,
      startClass: (roomId, startedBy) => control.startClass(roomId, startedBy),
      endClass: (roomId, endedBy, reason) => control.endClass(roomId, endedBy, reason),
      prepareTeacherHandoff: (roomId, whiteboardClientId) => control.prepareTeacherHandoff(roomId, whiteboardClientId),
      claimTeacherHandoff: (roomId) => control.claimTeacherHandoff(roomId),
      endTeacherHandoff: (roomId) => control.endTeacherHandoff(roomId),
    }),
    [state, socket.isConnected, control],
  );
}
