// The main window's screen-capture protection as the application switches it: for a screen that must never reach a
// shared picture (a quiz's solutions, the school's data). The last known state is announced on the application
// event bus ("window-capture-protection-changed") when it changes. Page thread.
import { appEventBus } from '../../services/bridge/appEventBus';
import { invoke as bridgeInvoke } from '../../services/bridge/invoke';
import { CAPTURE_PROTECTION_EVENT } from '../orvel-webrtc/teacher/captureProtection';

type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

let protectedNow = false;

/** Switches the protection; resolves with whether the state in force is the one asked for. */
export async function setDashboardCaptureProtection(
  enabled: boolean,
  invoke: Invoke = bridgeInvoke,
  bus: Pick<typeof appEventBus, 'emit'> = appEventBus,
): Promise<boolean> {
  const state = (await invoke<boolean>('window_set_capture_protection', { enabled, label: 'main' })) === true;
  if (state !== protectedNow) {
    protectedNow = state;
    bus.emit(CAPTURE_PROTECTION_EVENT, { enabled: state });
  }
  return state === enabled;
}

export const getMainWindowCaptureProtection = (): boolean => protectedNow;
