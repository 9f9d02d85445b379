// `StudentStatusProvider` inside the room provider: binds the page's student-status service to the current socket
// and room, and offers the screens the statuses, the own hand and the actions.
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import type { StudentDeviceStatus } from '../services/studentStatus/statusReports';
import { pageStatusLane } from '../screenshare/statusLane/pageStatusLane';
import { pageStudentStatus } from '../services/studentStatus/pageStudentStatus';
import type { StatusTransport, StudentStatusService } from '../services/studentStatus/studentStatusService';
import { useRoomContext } from './RoomProvider';
import { useSocket } from './SocketProvider';

export const STUDENT_STATUS_TEXTS = {
  actionsOutside: 'useStudentStatusActions must be used within a StudentStatusProvider',
  dataOutside: 'useStudentStatusData must be used within a StudentStatusProvider',
  handOutside: 'useMyHandRaise must be used within a StudentStatusProvider',
} as const;

export interface StudentStatusActions {
  getStudentStatus: StudentStatusService['getStudentStatus'];
  requestStudentStatus: StudentStatusService['requestStudentStatus'];
  startReporting: StudentStatusService['startReporting'];
  stopReporting: StudentStatusService['stopReporting'];
  isReporting: StudentStatusService['isReporting'];
  raiseHand: StudentStatusService['raiseHand'];
  lowerMyHand: StudentStatusService['lowerMyHand'];
  lowerHand: StudentStatusService['lowerHand'];
  registerHandRaiseErrorToast: StudentStatusService['registerHandRaiseErrorToast'];
}

interface StudentStatusContextValue {
  service: StudentStatusService;
  version: number;
}

const StudentStatusContext = createContext<StudentStatusContextValue | null>(null);

export function StudentStatusProvider({
  children,
  service: given,
}: {
  children?: ReactNode;
  service?: StudentStatusService;
}) {
  const [service] = useState(() => given ?? pageStudentStatus(pageStatusLane));
  const socket = useSocket();
  const { roomState } = useRoomContext();
  const transport = (socket.socket?.transport as StatusTransport | undefined) ?? null;
  useEffect(() => service.attach(transport), [service, transport]);
  useEffect(() => {
    service.setRoom({
      roomId: roomState.roomId,
      clientId: roomState.currentClientId,
      hostId: roomState.hostId,
      isHost: roomState.isHost,
      classStarted: roomState.classStarted,
      clients: roomState.clients,
    });
  }, [service, roomState]);
  return <StudentStatusScope service={service}>{children}</StudentStatusScope>;
}

/** The hooks' context for a service that something else binds to the socket and room (the provider, or a test). */
export function StudentStatusScope({ children, service }: { children?: ReactNode; service: StudentStatusService }) {
  const version = useSyncExternalStore(
    (listener) => service.subscribe(listener),
    () => service.getVersion(),
  );
  const value = useMemo(() => ({ service, version }), [service, version]);
  return <StudentStatusContext.Provider value={value}>{children}</StudentStatusContext.Provider>;
}

function useStudentStatusContext(outside: string): StudentStatusContextValue {
  const value = useContext(StudentStatusContext);
  if (!value) throw new Error(outside);
  return value;
}

export function useStudentStatusActions(): StudentStatusActions {
  const { service } = useStudentStatusContext(STUDENT_STATUS_TEXTS.actionsOutside);
  return useMemo(
    () => ({
      getStudentStatus: (id) => service.getStudentStatus(id),
      requestStudentStatus: (ids) => service.requestStudentStatus(ids),
      startReporting: () => service.startReporting(),
      stopReporting: () => service.stopReporting(),
      isReporting: () => service.isReporting(),
      raiseHand: () => service.raiseHand(),
      lowerMyHand: () => service.lowerMyHand(),
      lowerHand: (id) => service.lowerHand(id),
      registerHandRaiseErrorToast: (callback) => service.registerHandRaiseErrorToast(callback),
    }),
    [service],
  );
}

/** The statuses of the other clients, by client id. */
export function useStudentStatusData(): Map<string, StudentDeviceStatus> {
  const { service, version } = useStudentStatusContext(STUDENT_STATUS_TEXTS.dataOutside);
  return useMemo(() => (version >= 0 ? service.getStatuses() : new Map()), [service, version]);
}

export function useMyHandRaise(): { handRaised: boolean; handRaisedAt: number | null } {
  const { service } = useStudentStatusContext(STUDENT_STATUS_TEXTS.handOutside);
  const { handRaised, handRaisedAt } = service.myHand();
  return useMemo(() => ({ handRaised, handRaisedAt }), [handRaised, handRaisedAt]);
}
