// Entries of class selection that other areas fill in: the banner's tokens and room list and the desktop
// auto-connect hook (the page's pre-class services), the admission memory (the page's, in memory) and the support
// dialog (the application's own).
import type { ComponentType, MutableRefObject } from 'react';
import { useOrvelPreclassAutoConnect } from '../../hooks/useOrvelPreclassAutoConnect';
import { pageBannerSource } from '../../services/preclass/pagePreclass';
import { admissionMemory, type AdmissionMemory } from '../../services/room/admissionSource';
import { SupportDialog } from '../../ui/SupportDialog';
import type { BannerSource } from './bannerPoll';

export interface AutoConnectOptions {
  enabled: boolean;
  getSessionKey(): string | null;
  getDeviceId(): string | null;
  getTokenIssueOptions(): { accountKind: string; schoolCode: string; userName: string; deviceId: string | null };
  onRoomFound(roomCode: string): Promise<unknown>;
  isRoomSatisfied(roomCode: string): Promise<boolean>;
  onAutoConnectStateObserved(active: boolean): void;
  onAdmissionWaitingChanged(queuePosition: number): void;
}

export interface AutoConnectHandle {
  autoConnectActiveRef: MutableRefObject<boolean>;
  resetProcessed(): void;
}

export interface ClassSelectionSeams {
  bannerSource: BannerSource;
  useAutoConnect(options: AutoConnectOptions): AutoConnectHandle;
  admission: AdmissionMemory;
  SupportDialog: ComponentType<{ visible: boolean; onClose(): void }> | null;
}

export const defaultClassSelectionSeams: ClassSelectionSeams = {
  bannerSource: pageBannerSource,
  useAutoConnect: useOrvelPreclassAutoConnect,
  admission: admissionMemory,
  SupportDialog,
};
