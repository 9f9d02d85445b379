// What the application root needs of the consent manager and its dialogs; app/consent supplies the page's.
import type { ComponentType } from 'react';

export interface ConsentCheck {
  needsConsent: boolean;
}

export interface ConsentManager {
  // Whether either legal document still waits for this user's consent; a failure rejects.
  checkPendingConsents(userId: string | null): Promise<ConsentCheck>;
  linkDeviceToUser(userId: string): Promise<unknown>;
  lastKnownUserId(): Promise<string | null>;
}

export interface ConsentModalProps {
  visible: boolean;
  userId: string;
  onComplete(): void;
  onDecline(): void;
}

export interface ThemeSelectionProps {
  visible: boolean;
  onConfirm(): void;
}

export interface ConsentDialogs {
  ConsentModal: ComponentType<ConsentModalProps>;
  ThemeSelection: ComponentType<ThemeSelectionProps>;
}
