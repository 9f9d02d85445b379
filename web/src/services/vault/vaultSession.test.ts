// @vitest-environment jsdom
// The PIN lock on this device: attempts and lockout, the legacy hash upgrade, the auto-lock, the owner wipe, the PIN
// hash and salt in the secret store, and the session PIN that survives a reload in the secret store but never lies
// in local storage. Nobody is signed in
// here, so no call reaches the service.
import { pbkdf2Sync, randomBytes } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nativeStoresOf } from '../../testing/fakeNativeStores';
import { installFakeOrvel, type FakeOrvel } from '../../testing/fakeOrvel';
import { FakeTimers } from '../../testing/fakeTimers';
import { resetStorageHelperForTests, StorageHelper } from '../storage/storageHelper';
import { CredentialEncryption } from './credentialEncryption';
import { resetVaultServerForTests } from './vaultServer';
import { resetVaultSessionForTests, vaultSession as vault, VaultKeys } from './vaultSession';

// Key derivation runs at the real iteration counts: seconds per test when the machine is busy.
vi.setConfig({ testTimeout: 30_000 });

const PIN = '482915';
const WRONG = '111111';
let fake: FakeOrvel;
let clock: FakeTimers;
let visibility: DocumentVisibilityState = 'visible';

const secrets = () => nativeStoresOf(fake).secrets;
const localStorageText = () =>
  Object.keys(localStorage)
    .map((key) => `${key}=${localStorage.getItem(key)}`)
    .join('\n');
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// A new page on the same machine: memory is gone, local storage and the secret store stay.
function reloadPage(): void {
  resetStorageHelperForTests({ now: clock.now, sleep: async () => undefined });
  resetVaultServerForTests();
  resetVaultSessionForTests(clock);
}

function setVisibility(state: DocumentVisibilityState): void {
  visibility = state;
  document.dispatchEvent(new Event('visibilitychange'));
}

beforeEach(() => {
  localStorage.clear();
  fake = installFakeOrvel();
  clock = new FakeTimers();
  reloadPage();
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  visibility = 'visible';
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});

afterEach(() => {
  resetVaultSessionForTests();
  fake.uninstall();
  vi.restoreAllMocks();
});

describe('PIN attempts and lockout', () => {
  it('locks at the fifth failure, refuses a sixth try without hashing, admits the PIN after 5 minutes', async () => {
    expect(await vault.setPin(PIN)).toBe(true);
    await vault.lockSession();
    const results = [];
    for (let i = 0; i < 5; i++) results.push(await vault.verifyPin(WRONG));
    expect(results.slice(0, 4).map((r) => r.remainingAttempts)).toEqual([4, 3, 2, 1]);
    expect(results[4]).toEqual({ success: false, locked: true, lockoutRemaining: 300_000, forceResetRequired: true });

    const check = vi.spyOn(CredentialEncryption, 'verifyPinHash');
    clock.advance(60_000);
    expect(await vault.verifyPin(PIN)).toEqual({ success: false, locked: true, lockoutRemaining: 240_000 });
    expect(check).not.toHaveBeenCalled();
    expect(await vault.getPinLockStatus()).toEqual({ isLocked: true, remainingAttempts: 0, lockoutRemaining: 240_000 });

    clock.advance(240_000);
    expect(await vault.verifyPin(PIN)).toEqual({ success: true });
    expect(check).toHaveBeenCalledTimes(1);
    expect(vault.isSessionUnlocked()).toBe(true);
    expect(await vault.getPinLockStatus()).toEqual({ isLocked: false, remainingAttempts: 5, lockoutRemaining: null });
  });

  it('forgets failures 15 minutes after the last attempt, not before', async () => {
    await vault.setPin(PIN);
    for (let i = 0; i < 3; i++) await vault.verifyPin(WRONG);
    clock.advance(900_000);
    expect(await vault.getPinLockStatus()).toMatchObject({ remainingAttempts: 2 });
    clock.advance(1);
    expect(await vault.getPinLockStatus()).toEqual({ isLocked: false, remainingAttempts: 5, lockoutRemaining: null });
    expect(await vault.verifyPin(WRONG)).toEqual({ success: false, remainingAttempts: 4 });
  });

  it('refuses a PIN that is not six digits, and verifying without a stored PIN fails', async () => {
    expect(await vault.setPin('12345')).toBe(false);
    expect(console.error).toHaveBeenCalledWith('[BrowserAutoLogin] Invalid PIN format');
    expect(await vault.isPinSet()).toBe(false);
    expect(await vault.verifyPin(PIN)).toEqual({ success: false });
  });

  it('replaces a legacy hash that matched at 10,000 iterations by a v2 hash with 100,000', async () => {
    const salt = randomBytes(16);
    await StorageHelper.setItem(VaultKeys.pinHash, pbkdf2Sync(PIN, salt, 10_000, 32, 'sha256').toString('base64'));
    await StorageHelper.setItem(VaultKeys.pinSalt, salt.toString('base64'));
    expect(await vault.verifyPin(PIN)).toEqual({ success: true });
    const hash = await StorageHelper.getItem<string>(VaultKeys.pinHash);
    const newSalt = await StorageHelper.getItem<string>(VaultKeys.pinSalt);
    const expected = pbkdf2Sync(PIN, Buffer.from(newSalt!, 'base64'), 100_000, 32, 'sha256').toString('base64');
    expect(hash).toBe(`v2:100000:${expected}`);
    expect(await CredentialEncryption.verifyPinHash(PIN, hash!, newSalt!)).toBe(true);
  });
});

describe('auto-lock', () => {
  it('stays unlocked after 29 s hidden and locks after 31 s', async () => {
    await vault.setPin(PIN);
    vault.initBackgroundAutoLock();
    vault.initBackgroundAutoLock(); // subscribed once
    setVisibility('hidden');
    clock.advance(29_000);
    setVisibility('visible');
    await settle();
    expect(vault.isSessionUnlocked()).toBe(true);

    setVisibility('hidden');
    clock.advance(31_000);
    setVisibility('visible');
    await settle();
    expect(vault.isSessionUnlocked()).toBe(false);
    expect(vault.getSessionPin()).toBeNull();
    expect(secrets().has(VaultKeys.sessionPin)).toBe(false);
  });

  it('locks when the screen locks, not when it unlocks, and stops listening after clean-up', async () => {
    await vault.setPin(PIN);
    vault.initBackgroundAutoLock();
    await settle();
    fake.fireEvent('system://screen-lock-changed', { locked: false });
    await settle();
    expect(vault.isSessionUnlocked()).toBe(true);
    fake.fireEvent('system://screen-lock-changed', { locked: true, source: 'windows-session-notification' });
    await settle();
    expect(vault.isSessionUnlocked()).toBe(false);

    vault.cleanupBackgroundAutoLock();
    expect(fake.listenerCount('system://screen-lock-changed')).toBe(0);
  });
});

describe('the owner of the vault', () => {
  it('another student wipes the PIN and the attempts; the same student keeps them', async () => {
    const first = vault.generateStudentId({ code: 'B100', name: '토반타초' }, '김하나', 5, 2, 7);
    const second = vault.generateStudentId({ name: '토반타초' }, '이둘', null, undefined, '');
    expect([first, second]).toEqual(['B100|5|2|7|김하나', '토반타초|0|0||이둘']);

    expect(await vault.onStudentChange(first)).toBe(false);
    await vault.setPin(PIN);
    await vault.verifyPin(WRONG);
    expect(await vault.onStudentChange(first)).toBe(false);
    expect(await vault.isPinSet()).toBe(true);

    expect(await vault.onStudentChange(second)).toBe(true);
    expect(await vault.isPinSet()).toBe(false);
    expect(await StorageHelper.getItem(VaultKeys.pinAttempts)).toBeNull();
    expect(vault.isSessionUnlocked()).toBe(false);
    expect(await vault.isCurrentStudentOwner(second)).toBe(true);
  });

  it('a PIN without a recorded owner is wiped when the first owner is recorded', async () => {
    await vault.setPin(PIN);
    expect(await vault.onStudentChange('S|1|1|1|x')).toBe(false);
    expect(await vault.isPinSet()).toBe(false);
  });
});

describe('the PIN hash and salt', () => {
  const storedPair = async () => ({
    hash: await StorageHelper.getItem<string>(VaultKeys.pinHash),
    salt: await StorageHelper.getItem<string>(VaultKeys.pinSalt),
  });

  it('live in the secret store, not in local storage', async () => {
    await vault.setPin(PIN);
    const { hash, salt } = await storedPair();
    expect(hash).toMatch(/^v2:100000:/);
    expect(secrets().get(`storage:${VaultKeys.pinHash}`)).toContain(hash);
    expect(secrets().get(`storage:${VaultKeys.pinSalt}`)).toContain(salt);
    expect(localStorageText()).not.toContain(hash!.slice(10));
    expect(localStorageText()).not.toContain(salt);
  });

  it("an older version's pair in local storage moves to the secret store on first read and admits the PIN", async () => {
    const salt = randomBytes(16).toString('base64');
    const hash = `v2:100000:${pbkdf2Sync(PIN, Buffer.from(salt, 'base64'), 100_000, 32, 'sha256').toString('base64')}`;
    localStorage.setItem(VaultKeys.pinHash, JSON.stringify(hash));
    localStorage.setItem(VaultKeys.pinSalt, JSON.stringify(salt));
    reloadPage();
    expect(await vault.verifyPin(PIN)).toEqual({ success: true });
    expect(localStorageText()).not.toContain(hash.slice(10));
    expect(localStorageText()).not.toContain(salt);
    reloadPage();
    expect(await storedPair()).toEqual({ hash, salt });
    await vault.clearAllData();
    expect(await storedPair()).toEqual({ hash: null, salt: null });
    expect([...secrets().keys()].filter((key) => key.includes('autologin_pin'))).toEqual([]);
  });
});

describe('the session PIN across reloads', () => {
  it('unlocks from the secret store after a reload, not from local storage; after lockSession it is gone', async () => {
    await vault.setPin(PIN);
    expect(secrets().get(VaultKeys.sessionPin)).toBe(PIN);
    expect(localStorageText()).not.toContain(PIN);

    reloadPage();
    expect(vault.isSessionUnlocked()).toBe(false);
    expect(await vault.restoreSessionPin()).toBe(true);
    expect(vault.getSessionPin()).toBe(PIN);
    expect(localStorageText()).not.toContain(PIN);

    await vault.lockSession();
    expect(secrets().has(VaultKeys.sessionPin)).toBe(false);
    expect(localStorage.getItem(VaultKeys.sessionPin)).toBeNull();
    reloadPage();
    expect(await vault.restoreSessionPin()).toBe(false);
    expect(vault.isSessionUnlocked()).toBe(false);
  });

  it('moves a session PIN that an older version left in local storage into the secret store', async () => {
    await vault.setPin(PIN);
    secrets().delete(VaultKeys.sessionPin);
    localStorage.setItem(VaultKeys.sessionPin, JSON.stringify(PIN));
    reloadPage();
    expect(await vault.restoreSessionPin()).toBe(true);
    expect(localStorage.getItem(VaultKeys.sessionPin)).toBeNull();
    expect(secrets().get(VaultKeys.sessionPin)).toBe(PIN);
  });

  it('a stored session PIN without a PIN hash is removed instead of unlocking', async () => {
    secrets().set(VaultKeys.sessionPin, PIN);
    localStorage.setItem(VaultKeys.sessionPin, JSON.stringify('654321'));
    expect(await vault.restoreSessionPin()).toBe(false);
    expect(secrets().has(VaultKeys.sessionPin)).toBe(false);
    expect(localStorage.getItem(VaultKeys.sessionPin)).toBeNull();
  });
});
