// Entries of class selection that other areas fill in, with what they do until then: the banner's tokens and room
// list (no rooms), the desktop auto-connect hook (does nothing), the admission memory (the page's, in memory) and
// the support dialog (none).
import { useRef, type ComponentType, type MutableRefObject } from 'react';
import { admissionMemory, type AdmissionMemory } from '../../services/room/admissionSource';
import { BANNER_INTERVAL_MS, type BannerSource } from './bannerPoll';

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

const emptyBannerSource: BannerSource = {
  getTokens: async () => ({ bannerToken: '' }),
  invalidate: () => undefined,
  fetchRooms: async () => ({ revision: null, pollAfterMs: BANNER_INTERVAL_MS, unchanged: false, rooms: [] }),
};

function useNoAutoConnect(): AutoConnectHandle {
  const autoConnectActiveRef = useRef(false);
  return { autoConnectActiveRef, resetProcessed: () => undefined };
}

export const defaultClassSelectionSeams: ClassSelectionSeams = {
  bannerSource: emptyBannerSource,
  useAutoConnect: useNoAutoConnect,
  admission: admissionMemory,
  SupportDialog: null,
};
