// The host's touch-control store for the in-class screen: bound to the room, knowing the grid's students, fed by
// the students' results and kept in step with the service's saved state (at start and whenever the socket asks).
import { useEffect, useState, useSyncExternalStore } from 'react';
import { monitoringLogger } from '../../services/monitoring/monitoringLogger';
import { TouchControlStore, type TouchControlPort } from '../../services/touchControl/touchControlStore';
import type { LandingDeps } from './landingDeps';
import { inputLocks } from '../../screenshare/presentation/inputLocks';

/** The touch-control socket as the host's store uses it. */
interface HostTouchSocket extends TouchControlPort {
  onControlResult(callback: (data: Record<string, unknown>) => void): () => void;
  onStateSyncRequired(callback: () => void): () => void;
}

export function useHostTouchControl(opts: {
  deps: LandingDeps;
  enabled: boolean;
  roomId: number | string | null;
  studentIds: string[];
  /** Changes with every new socket; a new socket means new services. */
  socketKey: unknown;
}) {
  const { deps, enabled, roomId, studentIds, socketKey } = opts;
  const [store] = useState(
    () =>
      new TouchControlStore({
        timers: deps.timers,
        port: () => deps.service<HostTouchSocket>('touchControl'),
        record: (code, detail) =>
          void monitoringLogger.log('info', {
            module: 'TouchControl',
            eventCode: code,
            message: code,
            context: { roomId: detail.roomId as string | number | undefined, extra: detail },
          }),
        log: deps.log,
      }),
  );
  useSyncExternalStore(
    (listener) => store.subscribe(listener),
    () => store.getVersion(),
  );

  useEffect(() => store.bindRoom(enabled ? roomId : null), [store, enabled, roomId]);
  // A presentation releases the presented student's locks through this store and learns of every patch it sent.
  useEffect(() => {
    if (!enabled) return;
    const unregister = inputLocks.register({
      current: (id) => store.optionsOf(id),
      patch: (room, ids, values, source) => store.patchTouchControl(room, ids, values, source),
    });
    const unwatch = store.onPatchApplied((patch) => inputLocks.announce(patch));
    return () => {
      unregister();
      unwatch();
    };
  }, [store, enabled]);
  const idsKey = studentIds.join('|');
  useEffect(() => {
    if (enabled) store.registerStudents(idsKey ? idsKey.split('|') : []);
  }, [store, enabled, idsKey]);

  useEffect(() => {
    if (!enabled || roomId === null) return;
    const socket = deps.service<HostTouchSocket>('touchControl');
    if (!socket) return;
    void store.syncServerState(roomId);
    const offResult = socket.onControlResult((data) => store.applyResult(data));
    const offSync = socket.onStateSyncRequired(() => void store.syncServerState(roomId));
    return () => {
      offResult();
      offSync();
    };
  }, [store, enabled, roomId, deps, socketKey]);

  return store;
}
