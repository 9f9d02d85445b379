// `RoomProvider` and `useRoomContext`: the screens' one owner of the room (services/room/roomOwner.ts), inside the
// `SocketProvider`. The page's owner is also reachable without React (`pageRoomOwner`) for the screens' page records
// and the exit step.
import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { getSessionRecoveryHelper } from '../services/auth/sessionRecoveryHelper';
import { appEventBus } from '../services/bridge/appEventBus';
import { isOrvel } from '../services/bridge/platform';
import { cleanupAfterRoomExit } from '../services/cleanup/pageCleanup';
import { ClassCleanupManager } from '../services/classroom/classCleanupManager';
import { stopDeviceSetupForClass } from '../services/deviceSetup/pageInitialSetup';
import type { TouchControlSocket } from '../services/featureSockets/touchControlSocket';
import { realTimers } from '../services/http/timers';
import { monitoringLogger } from '../services/monitoring/monitoringLogger';
import { pageConnectivity } from '../services/network/connectivity';
import { toastStore } from '../services/notifications/toastStore';
import { pageAutoConnectBlocks } from '../services/preclass/autoConnectBlocks';
import { connectionTerminalGate } from '../services/registry/connectionTerminalGate';
import { DisconnectionHandler } from '../services/registry/disconnectionHandler';
import { ServiceManager } from '../services/registry/serviceManager';
import { admissionMemory } from '../services/room/admissionSource';
import { installPageRoomOwner } from '../services/room/pageRoomOwner';
import { RoomOwner, ROOM_OWNER_TEXTS, type OwnedRoomService, type RoomOwnerDeps } from '../services/room/roomOwner';
import type { RoomState } from '../services/room/roomState';
import { getConnectionManager } from '../services/socket/connectionManager';
import { StorageHelper } from '../services/storage/storageHelper';
import { useAuth } from './AuthProvider';
import { existingShareManager } from './loadedScreenShare';
import { useLocale } from './LocaleProvider';
import { useSocket, type SocketContextValue } from './SocketProvider';
import { AuthMode } from '../services/auth/provider/profiles';

export interface RoomContextValue {
  roomState: RoomState;
  isLoading: boolean;
  error: Error | null;
  isInRoom: boolean;
  currentRoom: Pick<RoomState, 'roomId' | 'roomCode' | 'hostId' | 'isHost' | 'clientCount' | 'classStarted'> | null;
  createRoom: RoomOwner['createRoom'];
  joinRoom: RoomOwner['joinRoom'];
  leaveRoom: RoomOwner['leaveRoom'];
  changeHost: RoomOwner['changeHost'];
  bindClass: RoomOwner['bindClass'];
  unbindClass: RoomOwner['unbindClass'];
  updateRoomSettings: RoomOwner['updateRoomSettings'];
  beginHostExpelExit: RoomOwner['beginHostExpelExit'];
  endHostExpelExit: RoomOwner['endHostExpelExit'];
}

const RoomContext = createContext<RoomContextValue | null>(null);

const shareManager = existingShareManager;

interface PageGlobals {
  floatingBar?: { forceHide?(): unknown };
  drawingControl?: { clear?(): unknown };
}
const pageGlobals = () => globalThis as unknown as PageGlobals;

type Translate = (key: string, params?: Record<string, unknown>) => string;

// The page's wiring of the owner; what changes with renders (socket context, sign-in, texts) is read through `live`.
function pageRoomOwnerDeps(
  live: { current: { socket: SocketContextValue; t: Translate; isStudent: boolean } },
  resetTo: RoomOwnerDeps['resetTo'],
): RoomOwnerDeps {
  const registry = () => ServiceManager.getInstance();
  const liveRoomService = (): OwnedRoomService | null => {
    const instance = registry().getSocketInstance();
    if (!instance || !instance.roomService || !instance.transport.isConnected()) return null;
    return instance.roomService as OwnedRoomService;
  };
  const recovery = getSessionRecoveryHelper();
  const shown: string[] = [];
  return {
    timers: realTimers,
    liveRoomService,
    hasShareService: () => !!registry().getSocketInstance()?.screenShareService,
    connect: (clientId, token) => live.current.socket.connect(clientId, token),
    resetConnectionForFreshAttempt: (request) => live.current.socket.resetConnectionForFreshAttempt(request),
    isSocketError: (error) => !(error instanceof Error && error.message === ROOM_OWNER_TEXTS.servicesNotReady),
    preJoinGuard: () => pageConnectivity().assertOnlineBeforeJoin(),
    session: {
      clearReconnectMarks: async () => {
        await recovery.clearReconnectAttempting();
        await recovery.clearDismiss();
      },
      clearRoomSession: () => recovery.clearSession(),
      storedRoomCode: async () => (await recovery.getSession())?.roomCode ?? null,
      savedSourceFor: async (roomCode) => {
        const saved = await recovery.getSession();
        const source = saved?.roomCode === roomCode ? saved.admissionSource : null;
        return typeof source === 'string' ? source : null;
      },
    },
    openTerminalScope: (attemptId) => {
      connectionTerminalGate.openExplicitTerminal('room_context_attempt', { owner: 'room-context', attemptId });
      return () => {
        const snapshot = connectionTerminalGate.getSnapshot();
        if (snapshot.owner === 'room-context' && snapshot.attemptId === attemptId) connectionTerminalGate.close();
      };
    },
    resetTransportStaleState: () => getConnectionManager().getTransport()?.resetStaleState(),
    screenShare: {
      reset: async (reason) => shareManager()?.resetState({ semantic: 'destructive', reason }),
      residueCleanup: async (reason) => shareManager()?.cleanup({ semantic: 'residue-reset', reason }),
      acknowledgePreLeaveStop: async (serviceOwnsStop) => {
        const manager = shareManager();
        if (!manager?.getState().isSharing) return;
        await (serviceOwnsStop ? manager.stopScreenShareForServerOwnedExit() : manager.stopScreenShare());
      },
    },
    setExplicitLeave: (active) => DisconnectionHandler.getInstance().setExplicitLeaveInProgress(active),
    roomExitCleanup: (reason) => cleanupAfterRoomExit(reason),
    quickCleanup: () => ClassCleanupManager.performQuickCleanup(),
    clearDrawing: async () => pageGlobals().drawingControl?.clear?.(),
    hideFloatingBar: async () => pageGlobals().floatingBar?.forceHide?.(),
    setFocusModeForAll: async (roomId) => {
      const touch = registry().getService<TouchControlSocket>('touchControl');
      if (!touch) return false;
      await touch.patchAllTouchControl(roomId, { focusMode: true });
      return true;
    },
    // The notices of an earlier room (a removal, a binding) go once a new room is joined.
    dismissStaleNotices: () => {
      for (const id of shown.splice(0)) toastStore.hide(id);
    },
    admission: admissionMemory,
    blocks: pageAutoConnectBlocks,
    isShell: isOrvel,
    isStudent: () => live.current.isStudent,
    isBrowserReceiver: () => !isOrvel(),
    setKickedFlag: () => StorageHelper.setKickedFlag(),
    emit: (event, payload) => void appEventBus.emit(event, payload),
    notify: (key, durationMs, params) => {
      const id = toastStore.show('info', live.current.t(key, params), durationMs);
      if (id) shown.push(id);
    },
    resetTo,
    // A class holds the device-setup client stopped and reports "IN_CLASS"; the sign-in and class-selection
    // screens start it again when the device is theirs.
    deviceSetup: { enterClass: () => void stopDeviceSetupForClass('IN_CLASS'), leaveClass: () => undefined },
    monitor: (level, eventCode, extra) =>
      void monitoringLogger.log(level, { module: 'room', eventCode, message: eventCode, context: { extra } }),
    log: console,
  };
}

export interface RoomProviderProps {
  children?: ReactNode;
  /** Where a removed client goes: the page's navigation resets to the route. */
  resetTo?(route: 'ClassSelection' | 'AuthStack'): void;
  /** Tests hand in their own owner. */
  owner?: RoomOwner;
}

export function RoomProvider({ children, resetTo = () => undefined, owner: givenOwner }: RoomProviderProps) {
  const socket = useSocket();
  const auth = useAuth();
  const { t } = useLocale();
  const live = useRef({ socket, t: t as Translate, isStudent: auth.authMode !== AuthMode.Teacher });
  live.current = { socket, t: t as Translate, isStudent: auth.authMode !== AuthMode.Teacher };
  const [owner] = useState(() => givenOwner ?? new RoomOwner(pageRoomOwnerDeps(live, resetTo)));
  const snapshot = useSyncExternalStore(owner.subscribe, owner.get);

  useEffect(() => (givenOwner ? undefined : installPageRoomOwner(owner)), [owner, givenOwner]);
  useEffect(() => () => owner.dispose(), [owner]);
  // Follows the room service of the socket as it comes and goes.
  const roomService = (socket.socket?.roomService as OwnedRoomService | undefined) ?? null;
  useEffect(() => owner.attach(roomService), [owner, roomService]);

  const value = useMemo<RoomContextValue>(() => {
    const { roomState } = snapshot;
    const isInRoom = roomState.roomId !== null;
    return {
      roomState,
      isLoading: snapshot.isLoading,
      error: snapshot.error,
      isInRoom,
      currentRoom: isInRoom
        ? {
            roomId: roomState.roomId,
            roomCode: roomState.roomCode,
            hostId: roomState.hostId,
            isHost: roomState.isHost,
            clientCount: roomState.clientCount,
            classStarted: roomState.classStarted,
          }
        : null,
      createRoom: (...args) => owner.createRoom(...args),
      joinRoom: (...args) => owner.joinRoom(...args),
      leaveRoom: (...args) => owner.leaveRoom(...args),
      changeHost: (...args) => owner.changeHost(...args),
      bindClass: (...args) => owner.bindClass(...args),
      unbindClass: (...args) => owner.unbindClass(...args),
      updateRoomSettings: (...args) => owner.updateRoomSettings(...args),
      beginHostExpelExit: (...args) => owner.beginHostExpelExit(...args),
      endHostExpelExit: (...args) => owner.endHostExpelExit(...args),
    };
  }, [snapshot, owner]);

  return <RoomContext.Provider value={value}>{children}</RoomContext.Provider>;
}

export function useRoomContext(): RoomContextValue {
  const value = useContext(RoomContext);
  if (!value) throw new Error(ROOM_OWNER_TEXTS.outsideProvider);
  return value;
}
