// The active privacy policy and terms of service from the classroom service, kept in memory for 30 minutes per
// (document type, language). Called on the page's script thread only.
import { realTimers, type Timers } from '../../services/http/timers';
import { ConsentNetworkError, serviceApiBase, type DocumentType } from './consentManager';

const DOCUMENT_CACHE_MS = 1_800_000;

export type DocumentLanguage = 'ko' | 'en';

export interface LegalDocument {
  version: string;
  effectiveDate: string;
  contentKo?: string;
  contentEn?: string;
  changeSummaryKo?: string;
  changeSummaryEn?: string;
  [field: string]: unknown;
}

export interface LegalDocumentDeps {
  baseUrl(): string;
  fetch: typeof fetch;
  timers: Pick<Timers, 'now'>;
}

export function createLegalDocumentService(deps: LegalDocumentDeps) {
  const cache = new Map<string, { document: LegalDocument; fetchedAt: number }>();
  const keyOf = (type: DocumentType, language: DocumentLanguage) => `${type}:${language}`;

  const service = {
    async getActiveDocument(type: DocumentType, language: DocumentLanguage = 'ko'): Promise<LegalDocument> {
      const key = keyOf(type, language);
      const cached = cache.get(key);
      if (cached) {
        if (deps.timers.now() - cached.fetchedAt < DOCUMENT_CACHE_MS) return cached.document;
        cache.delete(key);
      }
      let response: Response;
      try {
        response = await deps.fetch(`${deps.baseUrl()}/admin/legal/${encodeURIComponent(type)}?lang=${language}`, {
          method: 'GET',
          headers: { 'Content-Type': 'application/json' },
        });
      } catch (error) {
        throw new ConsentNetworkError(
          error instanceof Error && error.message ? error.message : 'Network request failed',
        );
      }
      if (!response.ok) throw new Error(`HTTP error! status: ${response.status} ${response.statusText}`);
      const answer = (await response.json()) as { status?: string; data?: LegalDocument; message?: string };
      if (answer.status !== 'success' || !answer.data) throw new Error(answer.message || 'Failed to load document');
      cache.set(key, { document: answer.data, fetchedAt: deps.timers.now() });
      return answer.data;
    },
    getPrivacyPolicy: (language: DocumentLanguage = 'ko') => service.getActiveDocument('privacy_policy', language),
    getTermsOfService: (language: DocumentLanguage = 'ko') => service.getActiveDocument('terms_of_service', language),
    getDocumentContent: (document: LegalDocument, language: DocumentLanguage) =>
      (language === 'en' ? document.contentEn : document.contentKo) ?? '',
    getChangeSummary: (document: LegalDocument, language: DocumentLanguage) =>
      (language === 'en' ? document.changeSummaryEn : document.changeSummaryKo) ?? '',
    clearCache(type?: DocumentType, language?: DocumentLanguage) {
      if (type && language) cache.delete(keyOf(type, language));
      else cache.clear();
    },
  };
  return service;
}

export type LegalDocumentServiceApi = ReturnType<typeof createLegalDocumentService>;

export const legalDocumentService = createLegalDocumentService({
  baseUrl: serviceApiBase,
  fetch: (...args) => fetch(...args),
  timers: realTimers,
});
