// The page's device-setup overlay: the page's setup client, sign-in controller, storage, room and event bus. A
// screen wrapped by it is the navigator's top one while it is mounted (neither wrapped route ever sits under a
// modal), so the wrapped screen counts as focused for as long as it is mounted.
import { useState, type ReactNode } from 'react';
import { getAuthController } from '../../services/auth/provider/pageAuth';
import { appEventBus } from '../../services/bridge/appEventBus';
import { playIdentifyTone } from '../../services/deviceSetup/commandUtils';
import { createInitialSetupClient, deviceSetupActivity } from '../../services/deviceSetup/pageInitialSetup';
import { realTimers } from '../../services/http/timers';
import { ServiceManager } from '../../services/registry/serviceManager';
import type { RoomService } from '../../services/room/roomService';
import { StorageHelper } from '../../services/storage/storageHelper';
import type { DeviceSetupOverlay, DeviceSetupState } from '../../ui/appServices/defaults';
import { SetupOverlay, type SetupOverlayDeps } from './SetupOverlay';

const roomService = () => ServiceManager.getInstance().getService<RoomService>('room');

// The room service exists once the socket connected; a new socket brings a new one.
const pageRoom: SetupOverlayDeps['room'] = {
  isInRoom: () => (roomService()?.getRoomState().roomId ?? null) !== null,
  subscribe(listener) {
    let detach = roomService()?.subscribeToRoomState(() => listener()) ?? null;
    const stopFollowing = ServiceManager.getInstance().subscribeSocketInstance(() => {
      detach?.();
      detach = roomService()?.subscribeToRoomState(() => listener()) ?? null;
      listener();
    });
    return () => {
      stopFollowing();
      detach?.();
    };
  },
};

function pageOverlayDeps(): SetupOverlayDeps {
  const auth = getAuthController();
  return {
    createClient: createInitialSetupClient,
    activity: deviceSetupActivity(),
    room: pageRoom,
    auth: {
      getState: auth.getState,
      subscribe: auth.subscribe,
      isAuthenticated: () => auth.getState().isAuthenticated,
      SignIn: (email, password, saveLogin) => auth.signIn(email, password, saveLogin),
      SignOut: () => auth.signOut(),
      setSaveLogin: (on) => auth.update({ isSaveLogin: on }),
      setMode: (mode) => auth.setMode(mode),
      setProfile: (profile, options) => auth.setProfile(profile, options),
    },
    storage: StorageHelper,
    emit: (name, payload) => void appEventBus.emit(name, payload),
    playSound: () => playIdentifyTone(),
    timers: realTimers,
    log: console,
  };
}

let pageDeps: SetupOverlayDeps | null = null;

function PageSetupOverlay({ state, children }: { state: DeviceSetupState; children?: ReactNode }) {
  const [deps] = useState(() => (pageDeps ??= pageOverlayDeps()));
  return (
    <SetupOverlay state={state} deps={deps}>
      {children}
    </SetupOverlay>
  );
}

export const pageDeviceSetupOverlay: DeviceSetupOverlay = { Overlay: PageSetupOverlay };
