// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { failure, FakeOrvel, installFakeOrvel, reply } from '../../testing/fakeOrvel';
import {
  getAppVersion,
  getAppVersionAsync,
  getReleaseName,
  normalizeEnvironment,
  resetAppVersionForTests,
} from './appVersion';

let fake: FakeOrvel;
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  resetAppVersionForTests();
  fake = installFakeOrvel();
});

afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
});

describe('application version', () => {
  it('is the compiled version until the shell reported its own', async () => {
    fake.script('get_app_info', reply({ name: 'Tovanta', version: '0.7.3', orvel_version: '2', debug: false }));
    expect(getAppVersion()).toBe('0.7.0');
    expect(getAppVersion()).toBe('0.7.0');
    await settled();
    expect(getAppVersion()).toBe('0.7.3');
    expect(fake.callsOf('get_app_info')).toHaveLength(1);
  });

  it('is "0.0.0" once the query failed, and is logged', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fake.script('get_app_info', failure('no info'));
    expect(getAppVersion()).toBe('0.7.0');
    await settled();
    expect(getAppVersion()).toBe('0.0.0');
    expect(log).toHaveBeenCalledWith('[AppVersionHelper] Failed to get app version:', 'no info');
  });

  it('async: the release name from the reported version, or the fallback after a failure', async () => {
    fake.script('get_app_info', reply({ name: 'Tovanta', version: '0.8.1', orvel_version: '2', debug: false }));
    await expect(getAppVersionAsync()).resolves.toBe('halvorn@0.8.1+orvel-renderer.prod');
    await expect(getAppVersionAsync('web')).resolves.toBe('0.8.1');

    resetAppVersionForTests();
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fake.script('get_app_info', failure('no info'));
    await expect(getAppVersionAsync('orvel-renderer', 'dev')).resolves.toBe('halvorn@0.7.0+orvel-renderer.dev');
    expect(log).toHaveBeenCalledWith('[AppVersionHelper] Failed to get app version async:', 'no info');
  });

  it.each([
    ['orvel-renderer', 'production', 'halvorn@0.7.0+orvel-renderer.prod'],
    ['orvel-renderer', 'dev', 'halvorn@0.7.0+orvel-renderer.dev'],
    ['orvel-renderer', ' Development ', 'halvorn@0.7.0+orvel-renderer.dev'],
    ['orvel-tolvic', 'staging', 'halvorn@0.7.0+orvel-tolvic.prod'],
    ['orvel-renderer', undefined, 'halvorn@0.7.0+orvel-renderer.prod'],
    ['web', 'production', '0.7.0'],
    ['android', 'dev', '0.7.0'],
  ])('release name for %s in %s is %s', (platform, environment, name) => {
    expect(getReleaseName(platform, environment)).toBe(name);
  });

  it('takes the page platform when none is named', () => {
    expect(getReleaseName()).toBe('halvorn@0.7.0+orvel-renderer.prod');
    fake.uninstall();
    expect(getReleaseName()).toBe('0.7.0');
  });

  it.each([
    ['development', 'development'],
    ['DEV', 'development'],
    ['  dev ', 'development'],
    ['prod', 'production'],
    ['', 'production'],
    [null, 'production'],
  ])('environment %o is %s', (text, environment) => {
    expect(normalizeEnvironment(text)).toBe(environment);
  });
});
