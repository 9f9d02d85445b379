// What the join screen reaches outside itself, in one record so tests hand in fakes: the room, the signed-in person,
// the saved session, toasts, alerts, navigation and time. The page's record joins through the socket provider's
// connection and the service registry's room service.
import { pageRoomOwner } from '../../services/room/pageRoomOwner';
import { getAuthController } from '../../providers/AuthProvider';
import { AuthMode } from '../../services/auth/provider/profiles';
import { getSessionRecoveryHelper } from '../../services/auth/sessionRecoveryHelper';
import { realTimers } from '../../services/http/timers';
import type { SocketContextValue } from '../../providers/SocketProvider';
import { ServiceManager } from '../../services/registry/serviceManager';
import type { RoomService } from '../../services/room/roomService';
import type { RoomState } from '../../services/room/roomState';
import { appAlert } from '../../ui/appAlert';
import { NavigationService } from '../../ui/navigationService';
import { toastStore } from '../../services/notifications/toastStore';
import { showText, type JoinDeps, type JoinRoomPort } from './joinFlow';

export interface JoinClassDeps extends JoinDeps {
  room: JoinRoomPort & {
    getRoomState(): RoomState | null;
    subscribe(listener: (state: RoomState) => void): () => void;
  };
  notice(title: string, message: string): void;
}

const roomService = () => ServiceManager.getInstance().getService<RoomService>('room');

const joinedOf = (state: RoomState) => ({
  roomId: state.roomId,
  roomCode: state.roomCode,
  classStarted: state.classStarted,
  isHost: state.isHost,
  currentClientId: state.currentClientId,
});

/** The page's room as the join screen uses it; `socket` gives the provider's current connection. */
function pageJoinRoom(socket: () => SocketContextValue | null): JoinClassDeps['room'] {
  return {
    isInRoom: () => (roomService()?.getRoomState().roomId ?? null) !== null,
    leaveRoom: async () => {
      const owner = pageRoomOwner();
      if (owner) await owner.leaveRoom();
      else await roomService()?.leaveRoom();
    },
    async joinRoom(clientId, roomCode, authToken, profile, options) {
      const owner = pageRoomOwner();
      if (owner) return joinedOf(await owner.joinRoom(clientId, roomCode, authToken, profile, options));
      let service = roomService();
      const context = socket();
      if (!service || !context?.isConnected) {
        if (!context) throw new Error('Socket not connected');
        service = (await context.connect(clientId, authToken)).roomService as RoomService;
      }
      return joinedOf(await service.joinRoom(clientId, roomCode, authToken, profile));
    },
    getRoomState: () => roomService()?.getRoomState() ?? null,
    subscribe(listener) {
      // The room service appears with the first connection; until then there is nothing to follow.
      let off: (() => void) | null = roomService()?.subscribeToRoomState(listener) ?? null;
      const stopWatching = ServiceManager.getInstance().subscribeSocketInstance((instance) => {
        off?.();
        off = (instance?.roomService as RoomService | undefined)?.subscribeToRoomState(listener) ?? null;
      });
      return () => {
        off?.();
        stopWatching();
      };
    },
  };
}

export function pageJoinClassDeps(t: (key: string) => string, socket: () => SocketContextValue | null): JoinClassDeps {
  return {
    timers: realTimers,
    room: pageJoinRoom(socket),
    identity: () => {
      const state = getAuthController().getState();
      const accessToken = state.token?.accessToken ?? null;
      return {
        isTeacher: state.authMode === AuthMode.Teacher && !!accessToken,
        profile: state.profile,
        accessToken,
        refreshToken: state.token?.refreshToken ?? null,
      };
    },
    saveSession: (record) => getSessionRecoveryHelper().saveSession(record as never),
    toast: (type, text) => void toastStore.show(type, showText(t, text)),
    navigation: {
      resetStack: (route, params) => NavigationService.reset({ index: 0, routes: [{ name: route, params }] }),
      serviceReset: (route, params) => NavigationService.resetTo(route, params),
      navigate: (route, params) => NavigationService.navigate(route, params),
      currentRoute: () => NavigationService.getCurrentRoute()?.name,
    },
    notice: (title, message) => appAlert.alert(title, message),
    log: console,
  };
}
