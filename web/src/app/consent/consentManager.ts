// Which legal documents this device (and signed-in user) still has to agree to, and the recording of the answers.
// Plain requests to the classroom service's "/api/v1" base, not through the signed-in request layer: consent is
// asked before anyone signs in. Called on the page's script thread only.
import { getAppVersion } from '../../services/bridge/appVersion';
import { currentServiceEndpoints } from '../../services/endpoints';
import { getDeviceId, getDeviceInfo } from '../../services/storage/deviceId';

export type DocumentType = 'privacy_policy' | 'terms_of_service';
type ConsentPlatform = 'ios' | 'android' | 'web' | 'desktop' | 'unknown';

export interface PolicyStatus {
  needsReconsent: boolean;
  versionId: string;
  currentVersion: string;
  effectiveDate: string;
  changeSummaryKo?: string;
  changeSummaryEn?: string;
  lastConsentedAt: string | null;
}

export interface ConsentDocument {
  documentType: DocumentType;
  versionId: string;
  version: string;
  effectiveDate: string;
  changeSummaryKo?: string;
  changeSummaryEn?: string;
}

export interface PendingConsentStatus {
  privacyPolicy: PolicyStatus;
  termsOfService: PolicyStatus;
  pendingDocuments?: ConsentDocument[];
}

// A request that never reached the service: the dialog tells the user to go online.
export class ConsentNetworkError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ConsentNetworkError';
  }
}

export interface ConsentManagerDeps {
  baseUrl(): string; // the service's "/api/v1" base, without a trailing "/"
  fetch: typeof fetch;
  deviceId(): string;
  deviceInfo(): unknown;
  appVersion(): string;
}

const TAG = '[ConsentManager]';
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function documentsOf(status: PendingConsentStatus): ConsentDocument[] {
  if (status.pendingDocuments && status.pendingDocuments.length > 0) return status.pendingDocuments;
  const documents: ConsentDocument[] = [];
  const add = (documentType: DocumentType, policy: PolicyStatus | undefined) => {
    if (!policy?.needsReconsent) return;
    documents.push({
      documentType,
      versionId: policy.versionId,
      version: policy.currentVersion,
      effectiveDate: policy.effectiveDate,
      changeSummaryKo: policy.changeSummaryKo,
      changeSummaryEn: policy.changeSummaryEn,
    });
  };
  add('privacy_policy', status.privacyPolicy);
  add('terms_of_service', status.termsOfService);
  return documents;
}

export function createConsentManager(deps: ConsentManagerDeps) {
  async function post(
    path: string,
    body: Record<string, unknown>,
  ): Promise<{ status?: string; data?: unknown; message?: string }> {
    let response: Response;
    try {
      response = await deps.fetch(`${deps.baseUrl()}${path}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
    } catch (error) {
      throw new ConsentNetworkError(error instanceof Error && error.message ? error.message : 'Network request failed');
    }
    if (!response.ok) {
      const text = await response.text().catch(() => '');
      console.error(`${TAG} Error response:`, text);
      throw new Error(`HTTP error! status: ${response.status} ${response.statusText}`);
    }
    return (await response.json()) as { status?: string; data?: unknown; message?: string };
  }

  const withUser = (userId: string | null | undefined) => (userId ? { userId } : {});

  const manager = {
    getConsentDeviceId: () => deps.deviceId(),
    // The desktop asks no separate installation consent.
    shouldRequireInstallationConsent: async () => false,
    markInstallationConsentCompleted: async () => true,

    async checkPendingConsents(userId?: string | null): Promise<PendingConsentStatus> {
      let answer: Awaited<ReturnType<typeof post>>;
      try {
        answer = await post('/admin/legal/consents/check-pending', { deviceId: deps.deviceId(), ...withUser(userId) });
      } catch (error) {
        if (error instanceof ConsentNetworkError || messageOf(error).startsWith('HTTP error!')) throw error;
        throw new Error(`Failed to check pending consents: ${messageOf(error)}`, { cause: error });
      }
      if (answer.status !== 'success' || !answer.data)
        throw new Error(answer.message || 'Failed to check pending consents');
      return answer.data as PendingConsentStatus;
    },

    async recordConsent(
      versionId: string,
      documentType: DocumentType,
      consented: boolean,
      userId?: string | null,
      consentMethod = 'ui_dialog',
    ): Promise<unknown> {
      try {
        const answer = await post('/admin/legal/consents/record', {
          deviceId: deps.deviceId(),
          ...withUser(userId),
          versionId,
          documentType,
          consented,
          consentMethod,
          appVersion: deps.appVersion(),
          deviceInfo: JSON.stringify(deps.deviceInfo()),
          platform: 'web' satisfies ConsentPlatform,
        });
        if (answer.status !== 'success') throw new Error(answer.message || 'Unexpected answer');
        return answer.data;
      } catch (error) {
        if (error instanceof ConsentNetworkError) throw error;
        throw new Error(`Failed to record consent: ${messageOf(error)}`, { cause: error });
      }
    },

    recordBothConsents(
      privacyVersionId: string,
      termsVersionId: string,
      consented: boolean,
      userId?: string | null,
      consentMethod = 'ui_dialog',
    ): Promise<unknown[]> {
      return Promise.all([
        manager.recordConsent(privacyVersionId, 'privacy_policy', consented, userId, consentMethod),
        manager.recordConsent(termsVersionId, 'terms_of_service', consented, userId, consentMethod),
      ]);
    },

    async linkDeviceToUser(userId: string): Promise<boolean> {
      try {
        const answer = await post('/admin/legal/consents/link-device', { deviceId: deps.deviceId(), userId });
        return answer.status === 'success';
      } catch (error) {
        console.warn(`${TAG} Device linking failed but continuing...`, error);
        return false;
      }
    },

    async needsReconsent(userId?: string | null): Promise<boolean> {
      try {
        const status = await manager.checkPendingConsents(userId);
        return Boolean(status.privacyPolicy?.needsReconsent || status.termsOfService?.needsReconsent);
      } catch (error) {
        console.error(`${TAG} Failed to check reconsent:`, error);
        return true;
      }
    },

    async getPendingDocuments(userId?: string | null): Promise<ConsentDocument[]> {
      try {
        return documentsOf(await manager.checkPendingConsents(userId));
      } catch (error) {
        console.error(`${TAG} Failed to get pending documents:`, error);
        return [];
      }
    },
  };
  return manager;
}

export type ConsentManagerApi = ReturnType<typeof createConsentManager>;

export const serviceApiBase = () => `${currentServiceEndpoints().serviceUrl}/api/v1`;

export const consentManager = createConsentManager({
  baseUrl: serviceApiBase,
  fetch: (...args) => fetch(...args),
  deviceId: getDeviceId,
  deviceInfo: getDeviceInfo,
  appVersion: getAppVersion,
});
