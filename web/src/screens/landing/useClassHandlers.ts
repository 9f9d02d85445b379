// Leaving, ending and the class-ended return for the in-class screen, bound to the screen's current room; the
// host's expel is the exit-time expel step while the host has students.
import { pageRoomOwner } from '../../services/room/pageRoomOwner';
import { useEffect, useMemo, useRef } from 'react';
import type { ClassEndedRecord } from '../../services/room/classService';
import { createClassHandlers, type ClassHandlers, type ClassHandlersDeps, type HandlerRoom } from './classHandlers';
import type { ExpelTransport } from './expelStudents';
import type { LandingDeps } from './landingDeps';
import type { ScreenRoom } from './landingRoom';

/** The room and class services as the handlers use them. */
export interface HandlerServices {
  leaveRoom(): Promise<void>;
  beginHostExpelExit(roomId: number): void;
  getTransport?(): ExpelTransport;
}

export interface HandlerClassService {
  endClass(roomId: number, endedBy: string, reason: string): boolean;
  prepareTeacherHandoff(roomId: number, whiteboardClientId?: string): Promise<boolean>;
  endTeacherHandoff(roomId: number): Promise<boolean>;
  onClassEnded(callback: (record: ClassEndedRecord | Record<string, unknown>) => void): () => void;
}

export interface ClassHandlerInputs {
  deps: LandingDeps;
  room: ScreenRoom | null;
  isHost: boolean;
  roomService: HandlerServices | null;
  classService: HandlerClassService | null;
  t(key: string, ...args: unknown[]): string;
}

const NO_ROOM: HandlerRoom = { roomId: null, roomCode: null, currentClientId: null, classStarted: false, clients: {} };

export function useClassHandlers(inputs: ClassHandlerInputs): ClassHandlers {
  const latest = useRef(inputs);
  latest.current = inputs;

  const handlers = useMemo(() => {
    const now = () => latest.current;
    const { deps } = now();
    const handlerDeps: ClassHandlersDeps = {
      timers: deps.timers,
      room: () => now().room ?? NO_ROOM,
      isHost: () => now().isHost,
      isTeacher: () => deps.auth().teacherSignedIn,
      leaveRoom: async () => {
        // The page's room owner leaves with its own clean-up.
        const owner = pageRoomOwner();
        if (owner) return owner.leaveRoom();
        const service = now().roomService;
        if (!service) throw new Error('Not in a room');
        try {
          await service.leaveRoom();
        } finally {
          void deps.roomExitCleanup?.('user_leave');
        }
      },
      quickCleanup: () => deps.quickCleanup(),
      classEndCleanup: () => deps.seams.classEndCleanup(),
      endClass: (roomId, endedBy, reason) => now().classService?.endClass(roomId, endedBy, reason) ?? false,
      prepareTeacherHandoff: async (roomId, id) =>
        (await now().classService?.prepareTeacherHandoff(roomId, id)) ?? false,
      endTeacherHandoff: async (roomId) => (await now().classService?.endTeacherHandoff(roomId)) ?? false,
      endWhiteboardTeacherSession: (id, profile) => deps.endWhiteboardTeacherSession(id, profile),
      beginHostExpelExit: (roomId) => now().roomService?.beginHostExpelExit(roomId),
      transport: () => now().roomService?.getTransport?.() ?? null,
      screenShare: deps.screenShare,
      navigation: deps.navigation,
      showMessage: (text) => deps.showMessage(text),
      hideMessage: () => deps.hideMessage(),
      emit: (name, detail) => deps.emit(name, detail),
      t: (key, ...args) => now().t(key, ...args),
      toast: (type, message) => deps.toast(type, message),
      dialogs: deps.dialogs,
      log: deps.log,
    };
    return createClassHandlers(handlerDeps);
  }, []);

  useEffect(() => () => handlers.dispose(), [handlers]);

  const { classService, isHost, deps } = inputs;
  useEffect(() => {
    if (!classService) return;
    return classService.onClassEnded((record) => handlers.onClassEnded(record));
  }, [classService, handlers]);

  const hasStudents = Object.values(inputs.room?.clients ?? {}).some((profile) => profile?.type === 'student');
  useEffect(() => {
    if (!isHost || !hasStudents) return;
    return deps.registerExpelStep(() => handlers.expel());
  }, [isHost, hasStudents, deps, handlers]);

  return handlers;
}
