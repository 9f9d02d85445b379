// While a teacher is signed in, leaving the application leaves the teacher's room first.
import { useEffect } from 'react';
import { AuthMode } from '../../services/auth/provider/profiles';
import { ServiceManager } from '../../services/registry/serviceManager';
import { pageRoomOwner } from '../../services/room/pageRoomOwner';
import { appExitClassLeave, type AppExitClassLeaveRegistry } from '../../services/classroom/appExitClassLeave';

export interface LeavableRoom {
  getRoomState(): { roomId: number | null };
  leaveRoom(): Promise<void>;
  // Resolves once the running (or last) leave has sent its request; the room owner keeps that latch.
  leaveRequestSent?(): Promise<void>;
}

// Leaves the current room, if there is one, and waits until the leave request went out; the registry bounds how
// long that may take.
export function teacherClassLeaveStep(room: () => LeavableRoom | null) {
  return async () => {
    const service = room();
    if (!service) return;
    if (service.getRoomState().roomId !== null) await service.leaveRoom();
    await service.leaveRequestSent?.();
  };
}

function pageRoom(): LeavableRoom | null {
  const owner = pageRoomOwner();
  if (!owner) return ServiceManager.getInstance().getService<LeavableRoom>('room');
  return {
    getRoomState: () => owner.get().roomState,
    leaveRoom: () => owner.leaveRoom(),
    leaveRequestSent: () => owner.leaveRequestSent(),
  };
}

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
