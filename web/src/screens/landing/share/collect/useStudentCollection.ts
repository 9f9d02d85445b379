// The student's file collection while the in-class screen shows a room: listening only when enabled, in a room,
// not the host and connected.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { StudentCollection, type StudentCollectionDeps } from './studentCollection';

export interface StudentCollectionInputs {
  deps: StudentCollectionDeps | undefined;
  roomId: string | number | null;
  clientId: string | null;
  isHost: boolean;
  connected: boolean;
  enabled: boolean;
}

const NO_DEPS: StudentCollectionDeps = {
  socket: () => null,
  transmitter: {
    sendFile: () => Promise.reject(new Error('File transfer is disabled')),
    cancelFile: async () => undefined,
  },
  pickFile: async () => null,
  fileInfo: () => Promise.reject(new Error('File transfer is disabled')),
  notify: () => undefined,
  now: () => Date.now(),
};

export function useStudentCollection({ deps, roomId, clientId, isHost, connected, enabled }: StudentCollectionInputs) {
  const [collection] = useState(() => new StudentCollection(deps ?? NO_DEPS));
  const state = useSyncExternalStore(collection.subscribe, collection.getState);
  const active = !!deps && enabled && roomId !== null && !!clientId && !isHost && connected;
  useEffect(() => {
    if (!active || roomId === null || !clientId) return;
    return collection.start(roomId, clientId);
  }, [active, collection, roomId, clientId]);
  return { ...state, collection };
}
