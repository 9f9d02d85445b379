// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { failure, installFakeOrvel } from '../../testing/fakeOrvel';
import { installE2EHooks, registerE2EHooks } from './e2eHooks';

afterEach(() => {
  delete window.__ORVEL__;
  delete window.__tovantaE2E;
});

describe('test hooks', () => {
  it.each([
    ['the switch on', { TOVANTA_E2E_HOOKS: '1' }, true],
    ['the switch off', { TOVANTA_E2E_HOOKS: '0' }, false],
    ['no switch', {}, false],
  ])('with %s', async (_case, env, installed) => {
    installFakeOrvel({ env });
    await expect(installE2EHooks()).resolves.toBe(installed);
    expect(window.__tovantaE2E !== undefined).toBe(installed);
    if (installed) expect(Object.keys(window.__tovantaE2E!)).toContain('OrvelAPI');
  });

  it('never outside the shell, nor when the shell cannot answer', async () => {
    await expect(installE2EHooks()).resolves.toBe(false);
    const fake = installFakeOrvel({ env: { TOVANTA_E2E_HOOKS: '1' } });
    fake.script('get_env_var', failure('no'));
    const original = console.error;
    console.error = () => undefined;
    await expect(installE2EHooks()).resolves.toBe(false);
    console.error = original;
    expect(window.__tovantaE2E).toBeUndefined();
  });

  it('loads the test-only handles only with the switch on, and shows the hooks once they are in', async () => {
    installFakeOrvel({ env: { TOVANTA_E2E_HOOKS: '0' } });
    const unused = vi.fn(async () => undefined);
    await installE2EHooks(unused);
    expect(unused).not.toHaveBeenCalled();

    installFakeOrvel({ env: { TOVANTA_E2E_HOOKS: '1' } });
    let seenWhileLoading: unknown = 'not loaded';
    const installed = installE2EHooks(async () => {
      await Promise.resolve();
      seenWhileLoading = window.__tovantaE2E;
      registerE2EHooks({ lateHandle: 'late' });
    });
    await expect(installed).resolves.toBe(true);
    expect(seenWhileLoading).toBeUndefined();
    expect(window.__tovantaE2E?.lateHandle).toBe('late');
  });

  it('still installs the hooks when the handles fail to load', async () => {
    installFakeOrvel({ env: { TOVANTA_E2E_HOOKS: '1' } });
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await expect(installE2EHooks(() => Promise.reject(new Error('chunk missing')))).resolves.toBe(true);
    expect(window.__tovantaE2E).toBeDefined();
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });
});
