// The legal documents (privacy policy and terms of service) and the consents given to them. The answers of these
// paths carry `status: "success"` as the application's consent manager reads them. State lives in memory only.
import { cut, pushNewest, setNewest } from './bounds.js';
import type { Clock } from './clock.js';
import { HttpFailure } from './httpUtil.js';

export type DocumentType = 'privacy_policy' | 'terms_of_service';

interface LegalDocument {
  documentType: DocumentType;
  versionId: string;
  version: string;
  effectiveDate: string;
  contentKo: string;
  contentEn: string;
  changeSummaryKo: string;
  changeSummaryEn: string;
}

export interface RecordedConsent {
  deviceId: string;
  userId: string | null;
  versionId: string;
  documentType: DocumentType;
  consented: boolean;
  consentMethod: string;
  platform: string;
  appVersion: string;
  deviceInfo: string;
  at: number;
}

const SEEDED: Record<DocumentType, LegalDocument> = {
  privacy_policy: {
    documentType: 'privacy_policy',
    versionId: 'privacy-2026-1',
    version: '2026.1',
    effectiveDate: '2026-03-01',
    contentKo:
      '# 개인정보 처리방침\n\n토반타는 수업 진행에 필요한 **최소한의 정보**만 처리합니다.\n\n## 수집 항목\n\n- 이름, 학교, 학년과 반\n- 기기 식별자\n\n| 항목 | 보관 기간 |\n|---|---|\n| 계정 정보 | 탈퇴 시까지 |\n| 진단 정보 | 90일 |\n',
    contentEn:
      '# Privacy policy\n\nTovanta processes only the **minimum information** a class needs.\n\n## What we collect\n\n- Name, school, grade and class\n- Device identifier\n',
    changeSummaryKo: '진단 정보 보관 기간을 명시했습니다.',
    changeSummaryEn: 'States how long diagnostics are kept.',
  },
  terms_of_service: {
    documentType: 'terms_of_service',
    versionId: 'terms-2026-1',
    version: '2026.1',
    effectiveDate: '2026-03-01',
    contentKo:
      '# 이용약관\n\n## 제1조 (목적)\n\n이 약관은 토반타 수업 서비스의 이용 조건을 정합니다.\n\n## 제2조 (이용)\n\n1. 교사는 학교 계정으로 로그인합니다.\n2. 학생은 교사가 연 수업에만 참여합니다.\n',
    contentEn:
      '# Terms of service\n\n## Article 1 (Purpose)\n\nThese terms set the conditions of the Tovanta class service.\n',
    changeSummaryKo: '수업 참여 조건을 정리했습니다.',
    changeSummaryEn: 'Clarifies who may join a class.',
  },
};

const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

export const MAX_CONSENTS = 10_000;
export const MAX_CONSENT_TEXT = 256;

export class Legal {
  // Anyone may record a consent: one entry per device, user, document and version (the latest answer), the newest
  // MAX_CONSENTS of them, texts cut to MAX_CONSENT_TEXT.
  readonly consents: RecordedConsent[] = [];
  private readonly links = new Map<string, string>(); // device id → user id

  constructor(private readonly clock: Clock) {}

  private latest(documentType: DocumentType, deviceId: string, userId: string | null): RecordedConsent | null {
    const versionId = SEEDED[documentType].versionId;
    const matches = this.consents.filter(
      (consent) =>
        consent.documentType === documentType &&
        consent.versionId === versionId &&
        consent.consented &&
        (userId ? consent.userId === userId : consent.deviceId === deviceId),
    );
    return matches.at(-1) ?? null;
  }

  checkPending(body: Record<string, unknown>) {
    const deviceId = text(body.deviceId);
    if (!deviceId) throw new HttpFailure(400, 'INVALID_REQUEST', 'deviceId is required');
    const userId = text(body.userId) || null;
    const statusOf = (documentType: DocumentType) => {
      const document = SEEDED[documentType];
      const consent = this.latest(documentType, deviceId, userId);
      return {
        needsReconsent: consent === null,
        versionId: document.versionId,
        currentVersion: document.version,
        effectiveDate: document.effectiveDate,
        changeSummaryKo: document.changeSummaryKo,
        changeSummaryEn: document.changeSummaryEn,
        lastConsentedAt: consent ? new Date(consent.at).toISOString() : null,
      };
    };
    return {
      status: 'success',
      data: { privacyPolicy: statusOf('privacy_policy'), termsOfService: statusOf('terms_of_service') },
    };
  }

  record(body: Record<string, unknown>) {
    const deviceId = text(body.deviceId);
    const documentType = text(body.documentType) as DocumentType;
    const versionId = text(body.versionId);
    if (!deviceId || !(documentType in SEEDED) || typeof body.consented !== 'boolean')
      throw new HttpFailure(400, 'INVALID_REQUEST', 'deviceId, documentType and consented are required');
    if (deviceId.length > MAX_CONSENT_TEXT) throw new HttpFailure(400, 'INVALID_REQUEST', 'deviceId is too long');
    if (versionId !== SEEDED[documentType].versionId)
      throw new HttpFailure(404, 'NOT_FOUND', 'Unknown document version');
    const field = (value: unknown) => cut(text(value), MAX_CONSENT_TEXT);
    const consent: RecordedConsent = {
      deviceId,
      userId: field(body.userId) || null,
      versionId,
      documentType,
      consented: body.consented,
      consentMethod: field(body.consentMethod),
      platform: field(body.platform),
      appVersion: field(body.appVersion),
      deviceInfo: field(body.deviceInfo),
      at: this.clock.now(),
    };
    const same = (kept: RecordedConsent) =>
      kept.deviceId === consent.deviceId &&
      kept.userId === consent.userId &&
      kept.documentType === documentType &&
      kept.versionId === versionId;
    const earlier = this.consents.findIndex(same);
    if (earlier >= 0) this.consents.splice(earlier, 1);
    pushNewest(this.consents, consent, MAX_CONSENTS);
    return { status: 'success', data: { versionId, documentType, consented: consent.consented } };
  }

  linkDevice(body: Record<string, unknown>) {
    const deviceId = text(body.deviceId);
    const userId = text(body.userId);
    if (!deviceId || !userId) throw new HttpFailure(400, 'INVALID_REQUEST', 'deviceId and userId are required');
    if (deviceId.length > MAX_CONSENT_TEXT || userId.length > MAX_CONSENT_TEXT)
      throw new HttpFailure(400, 'INVALID_REQUEST', 'deviceId and userId are too long');
    setNewest(this.links, deviceId, userId, MAX_CONSENTS);
    return { status: 'success' };
  }

  document(type: string, lang: string | null) {
    const document = SEEDED[type as DocumentType];
    if (!document) throw new HttpFailure(404, 'NOT_FOUND', `No such document: ${type}`);
    return { status: 'success', data: { ...document, language: lang === 'en' ? 'en' : 'ko' } };
  }
}
