import { afterEach, describe, expect, it } from 'vitest';
import { failure, installFakeOrvel } from '../../testing/fakeOrvel';
import { installE2EHooks } from './e2eHooks';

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
});
