// What the sign-in scenes reach outside themselves, in one record so tests can hand in fakes: the sign-in calls,
// the two HTTP clients, device registration, the special-room service, storage of the expiry, time, events and
// toasts.
import { createContext, useContext } from 'react';
import type { AuthContextValue } from '../../providers/AuthProvider';
import { appEventBus } from '../../services/bridge/appEventBus';
import { realTimers, type Timers } from '../../services/http/timers';
import { StorageHelper } from '../../services/storage';
import { toastStore, type ToastType } from '../../services/notifications/toastStore';
import { SpecialRoomService, type SpecialRoomServiceApi } from '../../services/specialRoom';
import { pageWhiteboardDevices, whiteboardIdentityOf } from '../../services/whiteboard/pageWhiteboard';
import type { WhiteboardGrantSession } from '../../services/contracts/deviceChecks';
import { DeviceRegistrationService, type DeviceRegistrationServiceApi } from './deviceRegistration';
import { pageAuthHttp, type AuthHttp } from './schoolInfoHttp';

export type AuthCalls = Pick<
  AuthContextValue,
  'SignIn' | 'setSaveLogin' | 'setMode' | 'setProfile' | 'setSpecialRoomProfile' | 'setWhiteboardProfile'
>;

// A whiteboard's enrolment with its school; answers the enrolled device's sign-in identity.
export interface WhiteboardEnrolment {
  enroll(code: string, displayName: string): Promise<WhiteboardGrantSession>;
}

// What every scene gets from the grid: whether it is in view, and `paginate` to move the grid.
export interface SceneProps {
  visible: boolean;
  paginate(dx: number, dy: number): void;
}

export interface AuthScreenDeps {
  http: AuthHttp;
  registration: DeviceRegistrationServiceApi;
  specialRoom: SpecialRoomServiceApi;
  whiteboard: WhiteboardEnrolment;
  applyStudentAutoLoginExpiry(enabled: boolean, date?: Date | null): Promise<boolean>;
  timers: Timers;
  now(): Date;
  emit(name: string, detail?: unknown): void;
  toast(type: ToastType, message: string): void;
}

export const pageAuthScreenDeps = (): AuthScreenDeps => ({
  http: pageAuthHttp,
  registration: DeviceRegistrationService,
  specialRoom: SpecialRoomService,
  whiteboard: {
    enroll: async (code, displayName) => whiteboardIdentityOf(await pageWhiteboardDevices.enroll(code, displayName)),
  },
  applyStudentAutoLoginExpiry: (enabled, date) => StorageHelper.applyStudentAutoLoginExpiry(enabled, date),
  timers: realTimers,
  now: () => new Date(),
  emit: (name, detail) => void appEventBus.emit(name, detail),
  toast: (type, message) => void toastStore.show(type, message),
});

export interface AuthScreenContextValue {
  deps: AuthScreenDeps;
  auth: AuthCalls;
}

export const AuthScreenContext = createContext<AuthScreenContextValue | null>(null);

export function useAuthScreen(): AuthScreenContextValue {
  const value = useContext(AuthScreenContext);
  if (!value) throw new Error('useAuthScreen must be used inside AuthScreen');
  return value;
}

// Shown 300 ms after a scene finishes, so the toast lands on the next screen.
export const SUCCESS_TOAST_DELAY_MS = 300;
// Fields are focused once the grid has panned to their scene.
export const FOCUS_DELAY_MS = 300;
