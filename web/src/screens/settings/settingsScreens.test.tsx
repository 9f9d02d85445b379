// The lock card as a student types into it, and the notices screen's fallback and paging.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import type { Timers } from '../../services/http/timers';
import { BUILT_IN_NOTICES, LicenseScreen } from './LicenseScreen';
import { SettingsLockCard } from './SettingsLockCard';
import type { LockDeps, LockReply } from './settingsLock';

afterEach(cleanup);

const memory = () => ({ get: async () => null, set: async () => undefined, remove: async () => undefined });
const SCHOOL = { schoolName: '토반타초등학교', officeCode: 'B10', schoolCode: '7011001' };

function lockCard(answer: (path: string, body: Record<string, unknown>) => Promise<LockReply>) {
  const onUnlocked = vi.fn();
  const deps: LockDeps = { post: vi.fn(answer), store: { getItem: async () => null, setItem: async () => undefined } };
  const view = render(
    <HalvThemeProvider store={memory()}>
      <SettingsLockCard deps={deps} school={SCHOOL} onUnlocked={onUnlocked} />
    </HalvThemeProvider>,
  );
  const pin = () => view.getByTestId('settings-lock-pin') as HTMLInputElement;
  const confirm = () => view.getByTestId('settings-lock-confirm') as HTMLButtonElement;
  return { view, deps, onUnlocked, pin, confirm };
}

describe('settings lock card', () => {
  it('keeps digits only, confirms at six, and clears the field on a wrong password', async () => {
    const { view, deps, onUnlocked, pin, confirm } = lockCard(async () => ({ status: 200, body: { success: false } }));
    fireEvent.change(pin(), { target: { value: '4a8b2-91' } });
    expect(pin().value).toBe('48291');
    expect(confirm().disabled).toBe(true);
    fireEvent.keyDown(pin(), { key: 'Enter' });
    expect(deps.post).not.toHaveBeenCalled();
    fireEvent.change(pin(), { target: { value: '4829134' } });
    expect(pin().value).toBe('482913');
    expect(confirm().disabled).toBe(false);
    await act(async () => void fireEvent.click(confirm()));
    expect(deps.post).toHaveBeenCalledWith(
      '/license/student/verify-settings-password',
      expect.objectContaining({ password: '482913' }),
    );
    expect(view.getByTestId('settings-lock-message').textContent).toBe('settings.pin.incorrect');
    expect(pin().value).toBe('');
    expect(onUnlocked).not.toHaveBeenCalled();
  });

  it('keeps the digits after a 429 and unlocks with a typed teacher code', async () => {
    const { view, onUnlocked, pin, confirm } = lockCard(async (path) =>
      path.endsWith('verify-settings-qr') ? { status: 200, body: { success: true } } : { status: 429, body: {} },
    );
    fireEvent.change(pin(), { target: { value: '111111' } });
    await act(async () => void fireEvent.click(confirm()));
    expect(view.getByTestId('settings-lock-message').textContent).toBe('settings.pin.rateLimited');
    expect(pin().value).toBe('111111');
    fireEvent.change(view.getByTestId('settings-lock-code'), { target: { value: 'ab12cd' } });
    await act(async () => void fireEvent.click(view.getByTestId('settings-lock-code-confirm')));
    expect(onUnlocked).toHaveBeenCalledTimes(1);
  });
});

function fakeTimers() {
  const due: { fn: () => void; ms: number }[] = [];
  const timers: Timers = {
    now: () => 0,
    setTimeout: (fn, ms) => {
      due.push({ fn, ms });
      return due.length;
    },
    clearTimeout: () => undefined,
  };
  return { timers, due };
}

async function notices(text: string) {
  const { timers, due } = fakeTimers();
  const view = render(
    <HalvThemeProvider store={memory()}>
      <LicenseScreen canGoBack={false} goBack={() => undefined} load={async () => text} timers={timers} />
    </HalvThemeProvider>,
  );
  await act(async () => undefined);
  return { view, due };
}

describe('open-source notices screen', () => {
  it('shows the built-in notice for an HTML page served in place of the file', async () => {
    const { view } = await notices('<!doctype html><html><head></head><body><div id="root"></div></body></html>');
    const shown = view
      .getAllByTestId('license-chunk')
      .map((chunk) => chunk.textContent)
      .join('\n');
    expect(shown).toBe(BUILT_IN_NOTICES);
  });

  it('pages 500 lines at a time after a 100 ms pause', async () => {
    const text = Array.from({ length: 1050 }, (_, i) => `line ${i}`).join('\n');
    const { view, due } = await notices(text);
    expect(view.getAllByTestId('license-chunk')).toHaveLength(5);
    expect(view.getByTestId('license-progress').textContent).toBe('500 / 1050');
    fireEvent.click(view.getByTestId('license-more'));
    fireEvent.click(view.getByTestId('license-more')); // a second press while one is pending adds nothing
    expect(due.map((entry) => entry.ms)).toEqual([100]);
    await act(async () => due[0].fn());
    expect(view.getByTestId('license-progress').textContent).toBe('1000 / 1050');
    fireEvent.click(view.getByTestId('license-more'));
    await act(async () => due[1].fn());
    expect(view.getAllByTestId('license-chunk')).toHaveLength(11);
    expect(view.queryByTestId('license-progress')).toBeNull();
  });
});
