// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeOrvel, type FakeOrvel } from '../testing/fakeOrvel';
import builtInHosts from '../../service-hosts.json';
import {
  currentServiceEndpoints,
  ingestUrlFor,
  loadServiceEndpoints,
  resetServiceEndpointsForTests,
} from './endpoints';

let fake: FakeOrvel | null = null;

beforeEach(() => {
  resetServiceEndpointsForTests();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  fake?.uninstall();
  fake = null;
  vi.restoreAllMocks();
});

describe('service endpoints', () => {
  it('take the shell variables once per page and the ingest path on the service origin', async () => {
    fake = installFakeOrvel({
      env: {
        TOVANTA_SERVICE_URL: 'http://127.0.0.1:8080/',
        TOVANTA_ACCOUNT_URL: 'http://127.0.0.1:8081',
        TOVANTA_SCHOOL_INFO_URL: 'javascript:alert(1)',
        TOVANTA_RELEASE_URL: 'http://127.0.0.1:8082/',
      },
    });
    expect(currentServiceEndpoints().serviceUrl).toBe(`https://${builtInHosts.service}`);
    const [first, second] = await Promise.all([loadServiceEndpoints(), loadServiceEndpoints()]);
    expect(first).toEqual({
      serviceUrl: 'http://127.0.0.1:8080',
      accountUrl: 'http://127.0.0.1:8081',
      schoolInfoUrl: `https://${builtInHosts.school_info}`,
      releaseUrl: 'http://127.0.0.1:8082',
      ingestUrl: 'http://127.0.0.1:8080/api/v1/admin/monitoring/ingest',
    });
    expect(second).toBe(first);
    expect(currentServiceEndpoints()).toBe(first);
    expect(fake.callsOf('get_env_var')).toHaveLength(4);
  });

  it('fall back to the built-in hosts outside the shell', async () => {
    expect(await loadServiceEndpoints()).toEqual({
      serviceUrl: `https://${builtInHosts.service}`,
      accountUrl: `https://${builtInHosts.account}`,
      schoolInfoUrl: `https://${builtInHosts.school_info}`,
      releaseUrl: `https://${builtInHosts.release}`,
      ingestUrl: `https://${builtInHosts.service}/api/v1/admin/monitoring/ingest`,
    });
  });

  it('a configured ingest URL wins over the service origin', () => {
    expect(ingestUrlFor('http://h:1/x', ' https://ingest.example/in ')).toBe('https://ingest.example/in');
    expect(ingestUrlFor('http://h:1/x', '')).toBe('http://h:1/api/v1/admin/monitoring/ingest');
  });
});
