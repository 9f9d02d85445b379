// The consent area as the application root sees it: the gate's check through the consent manager, and the consent
// and theme dialogs wired to the page's services.
import { OrvelAPI } from '../../services/bridge/orvelApi';
import { realTimers } from '../../services/http/timers';
import { getMonitoringConsent, setMonitoringConsent } from '../../services/monitoring/consent';
import { monitoringLogger } from '../../services/monitoring/monitoringLogger';
import { StorageHelper } from '../../services/storage/storageHelper';
import type { ConsentDialogs, ConsentManager, ConsentModalProps } from '../../ui/appServices/consent';
import { consentManager, documentsOf, type ConsentManagerApi } from './consentManager';
import type { ConsentDialogDeps } from './ConsentUpdateModal';
import { legalDocumentService } from './legalDocuments';
import { ThemeSelectionModal } from './ThemeSelectionModal';
import { lazyDialog } from '../../ui/lazyDialog';

// The consent dialog renders the legal documents' markdown: its chunk loads when the gate first shows it.
const ConsentUpdateModal = lazyDialog(() => import('./ConsentUpdateModal').then((m) => m.ConsentUpdateModal));

// The user this device was last linked to: the consent gate asks for that user's consents when nobody is signed in.
export const LAST_LINKED_USER_KEY = 'consent_last_linked_user_id';

type UserStore = { getItem(key: string): Promise<unknown>; setItem(key: string, value: unknown): Promise<boolean> };

export function consentGate(manager: ConsentManagerApi, store: UserStore): ConsentManager {
  return {
    async checkPendingConsents(userId) {
      const status = await manager.checkPendingConsents(userId);
      return { ...status, needsConsent: documentsOf(status).length > 0 };
    },
    async linkDeviceToUser(userId) {
      const linked = await manager.linkDeviceToUser(userId);
      if (linked) await store.setItem(LAST_LINKED_USER_KEY, userId).catch(() => false);
      return linked;
    },
    async lastKnownUserId() {
      const stored = await store.getItem(LAST_LINKED_USER_KEY).catch(() => null);
      return typeof stored === 'string' && stored !== '' ? stored : null;
    },
  };
}

export const pageDiagnosticsConsent: ConsentDialogDeps['diagnostics'] = {
  read: getMonitoringConsent,
  async write(granted) {
    await setMonitoringConsent(granted);
    await monitoringLogger.setConsent(granted);
  },
};

function consentDialogsWith(deps: ConsentDialogDeps): ConsentDialogs {
  return {
    ConsentModal: (props: ConsentModalProps) => <ConsentUpdateModal {...props} deps={deps} />,
    ThemeSelection: ThemeSelectionModal,
  };
}

const pageDeps: ConsentDialogDeps = {
  consent: consentManager,
  documents: legalDocumentService,
  diagnostics: pageDiagnosticsConsent,
  openExternal: (url) => OrvelAPI.shell.openExternal(url),
  timers: realTimers,
};

export const pageConsent = consentGate(consentManager, StorageHelper);
export const pageConsentDialogs = consentDialogsWith(pageDeps);
