// While a teacher is signed in, leaving the application leaves the teacher's room first.
import { useEffect } from 'react';
import { AuthMode } from '../../services/auth/provider/profiles';
import { ServiceManager } from '../../services/registry/serviceManager';
import { appExitClassLeave, type AppExitClassLeaveRegistry } from '../../services/classroom/appExitClassLeave';

export interface LeavableRoom {
  getRoomState(): { roomId: number | null };
  leaveRoom(): Promise<void>;
}

// Leaves the current room, if there is one; the registry bounds how long that may take.
export function teacherClassLeaveStep(room: () => LeavableRoom | null) {
  return async () => {
    const service = room();
    if (!service || service.getRoomState().roomId === null) return;
    await service.leaveRoom();
  };
}

const pageRoom = () => ServiceManager.getInstance().getService<LeavableRoom>('room');

export function useTeacherExitClassLeave(
  auth: { authMode: AuthMode | null; token: { accessToken?: string | null } | null },
  registry: AppExitClassLeaveRegistry = appExitClassLeave,
  room: () => LeavableRoom | null = pageRoom,
): void {
  const teacherSignedIn = auth.authMode === AuthMode.Teacher && !!auth.token?.accessToken;
  useEffect(() => {
    if (!teacherSignedIn) return;
    return registry.registerClassLeaveStep(teacherClassLeaveStep(room));
  }, [teacherSignedIn, registry, room]);
}
