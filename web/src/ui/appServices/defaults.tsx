// Small stand-ins for areas that are not built yet, each with the shape the root uses (and the update manager's
// shape, which app/update fills): the overlay window globals exist but do nothing, the connectivity check reports the
// service ready, and the device-setup overlay passes its screen through.
import type { ComponentType, ReactNode } from 'react';

export interface UpdateManager {
  UpdateManager: ComponentType<{ children?: ReactNode }>;
  initialize(onError: (error: Error) => void): Promise<void>;
}

export const OVERLAY_GLOBALS = [
  'timer',
  'timerAPI',
  'stopwatch',
  'stopwatchAPI',
  'circleMenu',
  'drawingControl',
  'floatingBar',
] as const;

export interface OverlayWindows {
  // Registers the window interfaces and their globals; once per page load.
  register(): void;
  // The timer's completion callback; false while the timer's global does not exist yet.
  onTimerCompletion(callback: (notification: { title?: string; message: string }) => void): boolean;
}

function inertOverlay() {
  const idle = async () => 'SUCCESS';
  return {
    show: idle,
    hide: idle,
    forceHide: idle,
    updateState: () => undefined,
    onAction: () => () => undefined,
    triggerActionForAutomation: () => false,
    getState: () => null,
    allowShow: () => undefined,
    onCompletionNotification: () => () => undefined,
  };
}

export const inertOverlayWindows: OverlayWindows = {
  register() {
    const page = window as unknown as Record<string, unknown>;
    const timer = inertOverlay();
    const stopwatch = inertOverlay();
    const globals: Record<string, unknown> = {
      timer,
      timerAPI: timer,
      stopwatch,
      stopwatchAPI: stopwatch,
      circleMenu: inertOverlay(),
      drawingControl: inertOverlay(),
      floatingBar: inertOverlay(),
    };
    for (const name of OVERLAY_GLOBALS) page[name] ??= globals[name];
  },
  onTimerCompletion(callback) {
    const timer = (window as unknown as { timer?: { onCompletionNotification?: (cb: typeof callback) => unknown } })
      .timer;
    if (!timer || typeof timer.onCompletionNotification !== 'function') return false;
    timer.onCompletionNotification(callback);
    return true;
  },
};

export interface ConnectivityResult {
  isConnected: boolean;
  status: string;
  message: string;
}

export interface ConnectivityCheck {
  // The checked variant: re-checks once after 3 s when the first answer is neither connected nor offline.
  checkConnectivityChecked(): Promise<ConnectivityResult>;
}

export const readyConnectivity: ConnectivityCheck = {
  checkConnectivityChecked: async () => ({ isConnected: true, status: 'service_ready', message: '' }),
};

export type DeviceSetupState = 'LOGIN_WAITING' | 'CLASS_SELECTION_IDLE';

export interface DeviceSetupOverlay {
  Overlay: ComponentType<{ state: DeviceSetupState; children?: ReactNode }>;
}

export const passThroughDeviceSetupOverlay: DeviceSetupOverlay = {
  Overlay: ({ children }) => <>{children}</>,
};
