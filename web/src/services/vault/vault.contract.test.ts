// @vitest-environment jsdom
// The vault against the classroom service stand-in: PINs of teachers and students on the service, a second client
// taking the service's PIN, credentials saved, listed, marked used and deleted, the api fallback, and a failed save
// that keeps the credential it would have replaced.
import { pbkdf2Sync } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startHarness, TEACHER, type Harness } from '../../testing/standinHarness';
import { apiGet, apiPost } from '../http/api';
import { StorageHelper } from '../storage/storageHelper';
import { BrowserAutoLoginService as vault, type Credential } from './browserAutoLoginService';
import { CredentialEncryption } from './credentialEncryption';
import { resetVaultServerForTests } from './vaultServer';
import { resetVaultSessionForTests, VaultKeys } from './vaultSession';
import type { RecordedSession } from './usernames';

// Key derivation runs at the real iteration counts: seconds per test when the machine is busy.
vi.setConfig({ testTimeout: 30_000 });

const PIN = '482915';
const SITE = 'https://www.school.kr/login';
const LICENSE = '/api/v1/license';
const student = {
  SchoolName: '토반타초등학교',
  UserName: '이학생',
  studentGrade: '5',
  studentClass: '1',
  studentNumber: '7',
};
let harness: Harness;

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  harness = await startHarness();
  resetVaultServerForTests();
  resetVaultSessionForTests(harness.clock);
});

afterEach(async () => {
  resetVaultSessionForTests();
  await harness.stop();
  vi.restoreAllMocks();
});

async function signInTeacher(): Promise<void> {
  const reply = await apiPost<{ accessToken: string; refreshToken: string }>('api', '/license/user/sign-in', {
    ...TEACHER,
    scope: 'teacher',
  });
  await StorageHelper.setTeacherAutoLogin(reply.accessToken, reply.refreshToken, TEACHER.email);
}

const localPair = async () => ({
  hash: await StorageHelper.getItem<string>(VaultKeys.pinHash),
  salt: await StorageHelper.getItem<string>(VaultKeys.pinSalt),
});

const createHash = (pin: string, salt: string, iterations: number) =>
  pbkdf2Sync(pin, Buffer.from(salt, 'base64'), iterations, 32, 'sha256').toString('base64');

const passwords = async (list: Credential[]) => Promise.all(list.map((c) => vault.decryptPassword(c)));

const actionSession: RecordedSession = {
  schemaVersion: 2,
  actions: [
    { type: 'input', value: 'kim01', valueType: 'literal', targetInfo: { tagName: 'INPUT', name: 'userId' } },
    { type: 'input', value: 'pw-action', valueType: 'password', targetInfo: { tagName: 'INPUT', type: 'password' } },
    { type: 'click', targetInfo: { tagName: 'BUTTON' } },
  ],
};

describe('PINs on the service', () => {
  it("a teacher's and a student's PIN reach the service; the student's key comes from one shared request", async () => {
    await signInTeacher();
    expect(await vault.setPin(PIN)).toBe(true);
    const teacherStatus = await apiGet<{ data: { hasPinSet: boolean; pinHash: string; pinSalt: string } }>(
      'license',
      '/user/autologin-pin',
    );
    const teacherPair = await localPair();
    expect(teacherStatus.data).toEqual({ hasPinSet: true, pinHash: teacherPair.hash, pinSalt: teacherPair.salt });
    expect(teacherStatus.data.pinHash).toMatch(/^v2:100000:/);

    await StorageHelper.setStudentAutoLogin(student);
    await vault.clearAllData();
    expect(await Promise.all([vault.isPinSet(), vault.isPinSet()])).toEqual([false, false]);
    expect(harness.standin.stats.requests(`${LICENSE}/student/session`)).toBe(1);
    expect(await vault.setPin('135790')).toBe(true);
    const key = (await StorageHelper.getItem<{ sessionKey: string }>('studentProfile'))!.sessionKey;
    const studentStatus = await apiGet<{ data: { pinHash: string } }>('license', '/student/autologin-pin', undefined, {
      Authorization: `Bearer ${key}`,
    });
    expect(studentStatus.data.pinHash).toBe((await localPair()).hash);
    const studentSalt = (await localPair()).salt!;
    expect(await CredentialEncryption.verifyPinHash('135790', studentStatus.data.pinHash, studentSalt)).toBe(true);
    expect(harness.standin.stats.requests(`${LICENSE}/student/session`)).toBe(1);
  });

  it('a second client sees hasPinSet and takes the service pair in place of its own; no PIN there wipes', async () => {
    await signInTeacher();
    await vault.setPin(PIN);
    const servicePair = await localPair();

    // The second client: its own older pair, unlocked with that PIN, one failed attempt.
    const other = await CredentialEncryption.hashPin('999999');
    await StorageHelper.setItem(VaultKeys.pinHash, other.hash);
    await StorageHelper.setItem(VaultKeys.pinSalt, other.salt);
    const tracker = { failedAttempts: 1, lastAttemptTime: harness.clock.now(), lockedUntil: null };
    await StorageHelper.setItem(VaultKeys.pinAttempts, tracker);
    expect(await vault.isPinSet()).toBe(true);
    expect(await localPair()).toEqual(servicePair);
    expect(vault.isSessionUnlocked()).toBe(false);
    expect(await vault.getPinLockStatus()).toMatchObject({ remainingAttempts: 5 });
    expect(await vault.verifyPin(PIN)).toEqual({ success: true });

    // A student without a PIN on the service: the local pair goes.
    await StorageHelper.setStudentAutoLogin(student);
    expect(await vault.isPinSet()).toBe(false);
    expect(await localPair()).toEqual({ hash: null, salt: null });
  });

  it('an upgraded legacy hash goes to the service too, so the next status check keeps the session unlocked', async () => {
    await signInTeacher();
    const salt = Buffer.from('0123456789abcdef').toString('base64');
    const legacy = createHash(PIN, salt, 10_000);
    await apiPost('license', '/user/autologin-pin', { pinHash: legacy, pinSalt: salt });
    await StorageHelper.setItem(VaultKeys.pinHash, legacy);
    await StorageHelper.setItem(VaultKeys.pinSalt, salt);
    expect(await vault.verifyPin(PIN)).toEqual({ success: true });
    const status = await apiGet<{ data: { pinHash: string; pinSalt: string } }>('license', '/user/autologin-pin');
    expect(status.data.pinHash).toMatch(/^v2:100000:/);
    expect(await vault.isPinSet()).toBe(true);
    expect(vault.isSessionUnlocked()).toBe(true);
  });
});

describe('credentials on the service', () => {
  beforeEach(async () => {
    await signInTeacher();
    await vault.setPin(PIN);
  });

  it('saves, lists by site, marks used and deletes', async () => {
    expect(await vault.saveCredential(SITE, 'kim01', 'pw-1')).toBe(true);
    const [saved] = await vault.getCredentialsForUrl('https://www.school.kr/other');
    expect(saved).toMatchObject({ url: 'www.school.kr', username: 'kim01', synced: true, loginType: null });
    expect(saved.id).toBe(`server_${saved.serverId}`);
    expect(await vault.decryptPassword(saved)).toBe('pw-1');
    expect(await vault.decryptPassword(saved, '000000')).toBeNull();
    expect(console.error).toHaveBeenCalledWith('[BrowserAutoLogin] Invalid PIN or corrupted data');

    harness.clock.advance(60_000);
    expect(await vault.updateLastUsed(saved.id)).toBe(true);
    const [used] = await vault.getAllCredentials();
    expect(used.lastUsedAt - saved.lastUsedAt).toBe(60_000);

    expect(await vault.deleteCredential(saved.id)).toBe(true);
    expect(await vault.getCredentialsForUrl(SITE)).toEqual([]);
  });

  it('a failed save keeps the old credential; a good one replaces the superseded ones only', async () => {
    await vault.saveCredential(SITE, 'kim01', 'pw-1');
    await vault.saveCredential(SITE, 'lee02', 'pw-lee');
    await vault.saveActionBasedCredential(SITE, actionSession, null);

    const failure = { status: 500, code: 'INTERNAL', message: 'down' };
    harness.standin.control.failNext(`${LICENSE}/user/browser-credential`, 1, failure);
    harness.standin.control.failNext('/api/v1/user/browser-credential', 1, failure); // the account fallback too
    expect(await vault.saveCredential(SITE, 'kim01', 'pw-2')).toBe(false);
    const kept = await vault.getCredentialsForUrl(SITE);
    expect(kept.map((c) => c.username).sort()).toEqual(['kim01', 'kim01', 'lee02']);
    expect(await passwords(kept.filter((c) => !vault.isActionBasedLogin(c)))).toEqual(['pw-1', 'pw-lee']);

    expect(await vault.saveCredential(SITE, 'kim01', 'pw-2')).toBe(true);
    const after = await vault.getCredentialsForUrl(SITE);
    expect(after.map((c) => [c.username, c.loginType])).toEqual([
      ['lee02', null],
      ['kim01', null],
    ]);
    expect(await passwords(after)).toEqual(['pw-lee', 'pw-2']);
  });

  it('an action-based save replaces the old one, is preferred for the site and keeps its password apart', async () => {
    await vault.saveCredential(SITE, 'kim01', 'pw-1');
    expect(await vault.saveActionBasedCredential(SITE, actionSession, 'shared-9')).toBe(true);
    expect(await vault.saveActionBasedCredential(SITE, actionSession, 'shared-9')).toBe(true);
    expect((await vault.getCredentialsForUrl(SITE)).filter(vault.isActionBasedLogin)).toHaveLength(1);

    const chosen = (await vault.getCredentialForUrl(SITE))!;
    expect(chosen).toMatchObject({ loginType: 'action_based', username: 'kim01', sharedUrlId: 'shared-9' });
    expect(chosen.encryptedSession).not.toContain('pw-action');
    const opened = (await vault.decryptActionSession(chosen))!;
    expect(opened.password).toBe('pw-action');
    expect(opened.session).not.toHaveProperty('__password__');
    expect(opened.session.actions![1].value).toBe('');
    expect(await vault.getCredentialBySharedUrlId('shared-9')).toMatchObject({ id: chosen.id });
  });

  it('refuses an action session without a password action, sending nothing', async () => {
    const before = harness.standin.stats.requests(`${LICENSE}/user/browser-credential`);
    const incomplete = { ...actionSession, actions: [actionSession.actions![0]] };
    expect(await vault.saveActionBasedCredential(SITE, incomplete, null)).toBe(false);
    expect(console.error).toHaveBeenCalledWith('[BrowserAutoLogin] Refusing to save incomplete v2 action session');
    expect(harness.standin.stats.requests(`${LICENSE}/user/browser-credential`)).toBe(before);
  });

  it('multi-step fields round-trip and are stored under the derived username', async () => {
    const fields = { school: '토반타초', grade: '5', class: '1', number: '7', password: 'pw-m' };
    expect(await vault.saveMultiStepCredential(SITE, 'school_search', fields, 3)).toBe(true);
    const [stored] = await vault.getCredentialsForUrl(SITE);
    expect(stored).toMatchObject({ username: '토반타초_5_1_7', loginType: 'school_search', sharedUrlId: '3' });
    expect(vault.isMultiStepLogin(stored)).toBe(true);
    expect(await vault.decryptMultiStepFields(stored)).toEqual(fields);
  });

  it('falls back to the api instance after a 404, not for a multi-step save; 404 on both locks', async () => {
    const domainPath = '/user/browser-credentials/domain/www.school.kr';
    await vault.saveCredential(SITE, 'kim01', 'pw-1');
    harness.standin.control.failNext(`${LICENSE}${domainPath}`, 1, { status: 404, code: 'NOT_FOUND' });
    expect(await vault.getCredentialsForUrl(SITE)).toHaveLength(1);
    expect(harness.standin.stats.requests(`/api/v1${domainPath}`)).toBe(1);

    harness.standin.control.failNext(`${LICENSE}/user/browser-credential`, 1, { status: 405, code: 'METHOD' });
    expect(await vault.saveMultiStepCredential(SITE, 'multi_step', { userId: 'kim01' }, null)).toBe(false);
    expect(harness.standin.stats.requests('/api/v1/user/browser-credential')).toBe(0);

    harness.standin.control.failNext(`${LICENSE}${domainPath}`, 1, { status: 404, code: 'NOT_FOUND' });
    harness.standin.control.failNext(`/api/v1${domainPath}`, 1, { status: 404, code: 'NOT_FOUND' });
    expect(await vault.getCredentialsForUrl(SITE)).toEqual([]);
    expect(vault.isSessionUnlocked()).toBe(false);
  });

  it('a student marks nothing used on the service and has no PIN without a session', async () => {
    await StorageHelper.setStudentAutoLogin(student);
    expect(await vault.updateLastUsed('server_1')).toBe(true);
    expect(harness.standin.stats.requests(`${LICENSE}/student/browser-credential/1/used`)).toBe(0);
    await StorageHelper.removeItem('studentProfile');
    expect(await vault.saveCredential(SITE, 'kim01', 'pw', PIN)).toBe(false);
    expect(console.error).toHaveBeenCalledWith('[BrowserAutoLogin] Not signed in');
  });
});
