// Legal documents and consents over HTTP, as the application's consent dialog uses them.
import { describe, expect, it } from 'vitest';
import { call, standinWith } from './helpers.js';

describe('legal documents and consents', () => {
  it('asks a new device for both documents until it agreed, per device and per user', async () => {
    const standin = await standinWith();
    const pending = async (body: Record<string, unknown>) =>
      (await call(standin, 'POST', '/api/v1/admin/legal/consents/check-pending', body)).body;
    const first = await pending({ deviceId: 'device-1' });
    expect(first.status).toBe('success');
    expect(first.data.privacyPolicy).toMatchObject({ needsReconsent: true, lastConsentedAt: null });
    expect(first.data.termsOfService.needsReconsent).toBe(true);

    for (const [documentType, policy] of [
      ['privacy_policy', first.data.privacyPolicy],
      ['terms_of_service', first.data.termsOfService],
    ] as const) {
      const recorded = await call(standin, 'POST', '/api/v1/admin/legal/consents/record', {
        deviceId: 'device-1',
        versionId: policy.versionId,
        documentType,
        consented: true,
        consentMethod: 'ui_dialog',
        platform: 'web',
      });
      expect(recorded.body.status).toBe('success');
    }
    const after = await pending({ deviceId: 'device-1' });
    expect(after.data.privacyPolicy.needsReconsent).toBe(false);
    expect(after.data.termsOfService.lastConsentedAt).not.toBeNull();
    expect((await pending({ deviceId: 'device-1', userId: 'teacher-1' })).data.privacyPolicy.needsReconsent).toBe(true);
    expect(standin.legal.consents.map((c) => [c.documentType, c.consented, c.platform])).toEqual([
      ['privacy_policy', true, 'web'],
      ['terms_of_service', true, 'web'],
    ]);
    await standin.close();
  });

  it('serves both documents in Markdown by language and refuses unknown ones', async () => {
    const standin = await standinWith();
    const privacy = await call(standin, 'GET', '/api/v1/admin/legal/privacy_policy?lang=en');
    expect(privacy.body.data.contentEn).toContain('# Privacy policy');
    const terms = await call(standin, 'GET', '/api/v1/admin/legal/terms_of_service?lang=ko');
    expect(terms.body.data.contentKo).toContain('# 이용약관');
    expect((await call(standin, 'GET', '/api/v1/admin/legal/cookies')).status).toBe(404);
    expect(
      (
        await call(standin, 'POST', '/api/v1/admin/legal/consents/record', {
          deviceId: 'd',
          documentType: 'privacy_policy',
          versionId: 'old',
          consented: true,
        })
      ).status,
    ).toBe(404);
    await standin.close();
  });
});
