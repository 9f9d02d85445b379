// The host's grid students for the in-class screen: the grid state fed from the room and the active streams, the
// automatic removal setting, wake and restart with their guards, the wake results, and the share notices.
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import type { RoomState } from '../../services/room/roomState';
import type { RoomTransport } from '../../services/room/roomServiceTypes';
import { MsgType } from '../../services/socket/msgTypes';
import { GridStudents, nameOf } from './gridStudents';
import type { LandingDeps } from './landingDeps';
import { announceShare, createStudentActions } from './studentActions';

export interface GridStudentsInputs {
  deps: LandingDeps;
  room: Pick<RoomState, 'roomId' | 'clients' | 'clientIds' | 'classStarted'> | null;
  isHost: boolean;
  transport: RoomTransport | null;
  t(key: string, ...args: unknown[]): string;
}

export function useGridStudents({ deps, room, isHost, transport, t }: GridStudentsInputs) {
  const { seams } = deps;
  const latest = { t, transport };
  const [ref] = useState(() => ({ current: latest }));
  ref.current = latest;
  const notify = (channel: string, message: string) =>
    deps.notify(channel, ref.current.t('monitoring.notifications'), message);
  const send = (msgType: number, body: unknown) => ref.current.transport?.sendMessage(msgType, body) ?? false;

  const [grid] = useState(
    () =>
      new GridStudents({
        timers: deps.timers,
        thumbnails: seams.thumbnails,
        send,
        notify,
        t: (key, ...args) => ref.current.t(key, ...args),
        clearActiveStreams: (reason) => seams.shareManager.clearActiveStreams(reason),
        log: deps.log,
      }),
  );
  const actions = useMemo(
    () =>
      createStudentActions({
        timers: deps.timers,
        send: transport ? send : null,
        inShell: deps.inShell,
        dispatchReceiveContext: seams.dispatchReceiveContext,
        toast: deps.toast,
        t: (key, ...args) => ref.current.t(key, ...args),
        nameOf: (id) => nameOf(id, grid.profileOf(id)),
        log: deps.log,
      }),
    // A new transport keeps the guards' memory only as long as the transport lives.
    // `ref` is a ref and `send`/`notify` are read fresh through it; the listed values decide when this is rebuilt.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [transport, deps, seams, grid],
  );

  useEffect(() => () => grid.dispose(), [grid]);

  const roomKey = room ? JSON.stringify([room.roomId, room.clients, room.clientIds, room.classStarted]) : null;
  useEffect(() => {
    if (isHost && room) grid.updateRoom(room.roomId, room.clients, room.clientIds, room.classStarted);
    // `roomKey` stands for the room: only these fields of it matter to the grid.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [grid, isHost, roomKey]);

  useEffect(() => {
    if (!isHost) return;
    const update = () => grid.updateActiveStreams(seams.shareManager.getActiveStreamClientIds());
    update();
    return seams.shareManager.subscribe(update);
  }, [grid, isHost, seams]);

  useEffect(() => {
    if (!isHost) return;
    let live = true;
    void deps.autoRemoveTimeout.read().then(
      (ms) => live && grid.setAutoRemoveTimeout(ms),
      () => undefined,
    );
    const off = deps.autoRemoveTimeout.subscribe((ms) => grid.setAutoRemoveTimeout(ms));
    return () => {
      live = false;
      off();
      grid.setAutoRemoveTimeout(0);
    };
  }, [grid, isHost, deps]);

  const roomId = room?.roomId ?? null;
  useEffect(() => {
    if (!isHost || !transport) return;
    return transport.onMessageType(MsgType.WAKE_STUDENT_SCREEN_RESULT, (envelope) =>
      actions.onWakeResult(roomId, envelope),
    );
  }, [isHost, transport, actions, roomId]);

  // Every role hears when its own share starts or stops.
  useEffect(
    () =>
      seams.shareManager.onShareChange((phase, sessionId) =>
        announceShare(
          { t: (key, ...args) => ref.current.t(key, ...args), toast: deps.toast, notify },
          phase,
          sessionId,
          seams.currentPresentation(),
        ),
      ),
    // `ref` is a ref and `send`/`notify` are read fresh through it; the listed values decide when this is rebuilt.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [seams, deps],
  );

  const version = useSyncExternalStore(
    (listener) => grid.subscribe(listener),
    () => grid.listed(seams.groupFilter()).join('|') + '#' + grid.hidden().join('|') + '#' + grid.placeholders().length,
  );
  return { grid, actions, version };
}
