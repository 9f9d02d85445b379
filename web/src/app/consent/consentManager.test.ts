// @vitest-environment node
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { ConsentNetworkError, createConsentManager, type ConsentManagerApi } from './consentManager';
import { consentGate, LAST_LINKED_USER_KEY } from './pageConsent';
import { createLegalDocumentService } from './legalDocuments';

interface Seen {
  method: string;
  url: string;
  body: Record<string, unknown> | null;
}

let server: Server;
let base = '';
let seen: Seen[] = [];
let answer: (request: Seen) => { status: number; body: unknown } = () => ({ status: 200, body: {} });

const readBody = (request: IncomingMessage) =>
  new Promise<string>((resolve) => {
    let text = '';
    request.on('data', (chunk) => (text += chunk));
    request.on('end', () => resolve(text));
  });

beforeAll(async () => {
  server = createServer(async (request, response) => {
    const text = await readBody(request);
    const entry = { method: request.method ?? '', url: request.url ?? '', body: text ? JSON.parse(text) : null };
    seen.push(entry);
    const { status, body } = answer(entry);
    response.writeHead(status, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify(body));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/api/v1`;
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));
beforeEach(() => {
  seen = [];
  vi.restoreAllMocks();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

const policy = (needsReconsent: boolean, versionId: string) => ({
  needsReconsent,
  versionId,
  currentVersion: '2.0',
  effectiveDate: '2026-03-01',
  changeSummaryKo: '변경',
  lastConsentedAt: null,
});

const manager = (url = () => base) =>
  createConsentManager({
    baseUrl: url,
    fetch: (...args) => fetch(...args),
    deviceId: () => 'device-1',
    deviceInfo: () => ({ deviceId: 'device-1', platform: 'web', osVersion: 'web', appVersion: '1.2.3' }),
    appVersion: () => '1.2.3',
  });

describe('consent manager', () => {
  it('lists the pending documents over the flags and sends the user when known', async () => {
    const pending = [{ documentType: 'terms_of_service', versionId: 't9', version: '9', effectiveDate: '2026-01-01' }];
    answer = () => ({
      status: 200,
      body: {
        status: 'success',
        data: { privacyPolicy: policy(true, 'p1'), termsOfService: policy(false, 't1'), pendingDocuments: pending },
      },
    });
    const consent = manager();
    expect(await consent.getPendingDocuments('teacher-7')).toEqual(pending);
    expect(seen[0]).toMatchObject({
      method: 'POST',
      url: '/api/v1/admin/legal/consents/check-pending',
      body: { deviceId: 'device-1', userId: 'teacher-7' },
    });

    answer = () => ({
      status: 200,
      body: { status: 'success', data: { privacyPolicy: policy(true, 'p1'), termsOfService: policy(false, 't1') } },
    });
    expect((await consent.getPendingDocuments(null)).map((document) => document.versionId)).toEqual(['p1']);
    expect(seen[1].body).toEqual({ deviceId: 'device-1' });
    expect(await consent.needsReconsent(null)).toBe(true);
  });

  it('tells apart HTTP failures, refused answers and unreachable services', async () => {
    answer = () => ({ status: 500, body: { message: 'boom' } });
    await expect(manager().checkPendingConsents(null)).rejects.toThrow('HTTP error! status: 500 Internal Server Error');
    expect(console.error).toHaveBeenCalledWith('[ConsentManager] Error response:', '{"message":"boom"}');

    answer = () => ({ status: 200, body: { status: 'error' } });
    await expect(manager().checkPendingConsents(null)).rejects.toThrow('Failed to check pending consents');

    const refused = await new Promise<number>((resolve) => {
      const probe = createServer().listen(0, '127.0.0.1', () => {
        const port = (probe.address() as AddressInfo).port;
        probe.close(() => resolve(port));
      });
    });
    const offline = manager(() => `http://127.0.0.1:${refused}/api/v1`);
    await expect(offline.checkPendingConsents(null)).rejects.toBeInstanceOf(ConsentNetworkError);
    expect(await offline.needsReconsent(null)).toBe(true);
    expect(await offline.getPendingDocuments(null)).toEqual([]);
    expect(await offline.linkDeviceToUser('teacher-7')).toBe(false);
    await expect(offline.recordConsent('p1', 'privacy_policy', true)).rejects.toBeInstanceOf(ConsentNetworkError);
  });

  it('records both answers with the method, the platform and the device information', async () => {
    answer = () => ({ status: 200, body: { status: 'success', data: {} } });
    await manager().recordBothConsents('p1', 't1', false, 'teacher-7');
    expect(seen.map((request) => request.body)).toEqual([
      expect.objectContaining({
        versionId: 'p1',
        documentType: 'privacy_policy',
        consented: false,
        userId: 'teacher-7',
        consentMethod: 'ui_dialog',
        platform: 'web',
        appVersion: '1.2.3',
      }),
      expect.objectContaining({ versionId: 't1', documentType: 'terms_of_service', consented: false }),
    ]);
    expect(JSON.parse(seen[0].body!.deviceInfo as string)).toMatchObject({ deviceId: 'device-1', platform: 'web' });

    answer = () => ({ status: 400, body: {} });
    await expect(manager().recordConsent('p1', 'privacy_policy', true)).rejects.toThrow(
      'Failed to record consent: HTTP error! status: 400 Bad Request',
    );
  });
});

describe('legal documents', () => {
  it('fetches a document once within 30 minutes and again after', async () => {
    answer = () => ({
      status: 200,
      body: {
        status: 'success',
        data: { version: '2.0', effectiveDate: '2026-03-01', contentKo: '# 약관', contentEn: '# Terms' },
      },
    });
    const timers = new FakeTimers();
    const documents = createLegalDocumentService({ baseUrl: () => base, fetch: (...args) => fetch(...args), timers });
    const first = await documents.getTermsOfService('en');
    timers.advance(29 * 60_000);
    await documents.getTermsOfService('en');
    expect(seen.map((request) => request.url)).toEqual(['/api/v1/admin/legal/terms_of_service?lang=en']);
    expect(documents.getDocumentContent(first, 'en')).toBe('# Terms');
    await documents.getTermsOfService('ko');
    timers.advance(60_000);
    await documents.getTermsOfService('en');
    expect(seen).toHaveLength(3);
  });
});

describe('the consent gate', () => {
  const memoryStore = () => {
    const values = new Map<string, unknown>();
    return {
      values,
      getItem: async (key: string) => values.get(key) ?? null,
      setItem: async (key: string, value: unknown) => (values.set(key, value), true),
    };
  };

  it('remembers the last user the device was linked to, and only a successful link', async () => {
    const store = memoryStore();
    let linkAnswer = true;
    const api = { linkDeviceToUser: vi.fn(async () => linkAnswer) } as unknown as ConsentManagerApi;
    const gate = consentGate(api, store);
    expect(await gate.lastKnownUserId()).toBeNull();
    await gate.linkDeviceToUser('user-a');
    linkAnswer = false;
    await gate.linkDeviceToUser('user-b');
    expect(await gate.lastKnownUserId()).toBe('user-a');
  });

  it('answers no user when the store fails or holds something else', async () => {
    const api = {} as ConsentManagerApi;
    const failing = { getItem: async () => Promise.reject(new Error('locked')), setItem: async () => true };
    expect(await consentGate(api, failing).lastKnownUserId()).toBeNull();
    const odd = memoryStore();
    odd.values.set(LAST_LINKED_USER_KEY, 42);
    expect(await consentGate(api, odd).lastKnownUserId()).toBeNull();
  });
});
