// Shapes the root uses: the connectivity check (services/network fills it), the update manager (app/update fills it),
// the overlay windows (services/overlays fills them) and the device-setup overlay (app/deviceSetup fills it).
import type { ComponentType, ReactNode } from 'react';

export interface UpdateManager {
  UpdateManager: ComponentType<{ children?: ReactNode }>;
  initialize(onError: (error: Error) => void): Promise<void>;
}

export interface OverlayWindows {
  // Registers the window interfaces and their globals; once per page load.
  register(): void;
  // The timer's completion callback; false while the timer's global does not exist yet.
  onTimerCompletion(callback: (notification: { title?: string; message: string }) => void): boolean;
}

export interface ConnectivityResult {
  isConnected: boolean;
  status: string;
  message: string;
}

export interface ConnectivityCheck {
  // The checked variant: re-checks once after 3 s when the first answer is neither connected nor offline.
  checkConnectivityChecked(): Promise<ConnectivityResult>;
}

export type DeviceSetupState = 'LOGIN_WAITING' | 'CLASS_SELECTION_IDLE';

export interface DeviceSetupOverlay {
  Overlay: ComponentType<{ state: DeviceSetupState; children?: ReactNode }>;
}
