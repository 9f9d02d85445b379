// `BrowserAutoLoginService`: the credential vault of the in-app browser. Passwords, the fields of multi-step
// sign-ins and recorded sign-in sessions are encrypted here with the PIN and kept on the classroom service under the
// signed-in account; this module saves, lists, deletes and decrypts them. The PIN and the unlocked session are in
// vaultSession.ts. Nothing here throws: failures are logged and become false, null or an empty list.
// Single page thread.
import { CredentialEncryption, DECRYPT_FAILED, decryptJson } from './credentialEncryption';
import { credentialDomainOf, extractDomain } from './credentialDomain';
import {
  actionSessionUsername,
  isCompleteSession,
  multiStepUsername,
  sealableSession,
  type Fields,
  type RecordedSession,
} from './usernames';
import { vaultNow, vaultSession } from './vaultSession';
import { callService, httpStatusOf, signedInRole, TAG, type Role } from './vaultServer';

type LoginType = 'simple' | 'multi_step' | 'school_search' | 'action_based';

interface ServerCredential {
  id: number;
  domain: string;
  username: string;
  encryptedPassword: string | null;
  createdAt: string;
  lastUsedAt: string;
  loginType?: string | null;
  encryptedFields?: string | null;
  sharedUrlId?: string | number | null;
  encryptedSession?: string | null;
}

export interface Credential {
  id: string;
  serverId: number;
  url: string;
  username: string;
  encryptedPassword: string | null;
  createdAt: number;
  lastUsedAt: number;
  synced: true;
  loginType: string | null;
  encryptedFields: string | null;
  sharedUrlId: string | number | null;
  encryptedSession: string | null;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function toCredential(record: ServerCredential): Credential {
  return {
    id: `server_${record.id}`,
    serverId: record.id,
    url: record.domain,
    username: record.username,
    encryptedPassword: record.encryptedPassword ?? null,
    createdAt: Date.parse(record.createdAt),
    lastUsedAt: Date.parse(record.lastUsedAt),
    synced: true,
    loginType: record.loginType ?? null,
    encryptedFields: record.encryptedFields ?? null,
    sharedUrlId: record.sharedUrlId ?? null,
    encryptedSession: record.encryptedSession ?? null,
  };
}

const isActionBasedLogin = (credential: Pick<Credential, 'loginType'>) => credential.loginType === 'action_based';
const isMultiStepLogin = (credential: Pick<Credential, 'loginType'>) =>
  credential.loginType === 'multi_step' || credential.loginType === 'school_search';
const isSimpleLogin = (credential: Pick<Credential, 'loginType'>) =>
  !credential.loginType || credential.loginType === 'simple';

// ---- reading

async function fetchList(role: Role, domain: string | null): Promise<Credential[]> {
  const path = domain === null ? '/browser-credentials' : `/browser-credentials/domain/${encodeURIComponent(domain)}`;
  const reply = await callService<ServerCredential[]>(role, { method: 'GET', path, fallback: true });
  return Array.isArray(reply.data) ? reply.data.map(toCredential) : [];
}

// Lists come from the service only; a 404 or 401 means the vault is gone there and locks the session.
async function listFromService(domain: string | null): Promise<Credential[]> {
  const role = await signedInRole();
  if (!role) return [];
  try {
    return await fetchList(role, domain);
  } catch (error) {
    const status = httpStatusOf(error);
    if (status === 404 || status === 401) await vaultSession.lockSession();
    console.error(`${TAG} Could not list credentials:`, errorText(error));
    return [];
  }
}

const getCredentialsForUrl = (url: string) => listFromService(credentialDomainOf(url));
const getAllCredentials = () => listFromService(null);

async function getCredentialForUrl(url: string): Promise<Credential | null> {
  const list = await getCredentialsForUrl(url);
  return list.find(isActionBasedLogin) ?? list.find(isSimpleLogin) ?? list[0] ?? null;
}

async function getCredentialBySharedUrlId(id: string | number): Promise<Credential | null> {
  const list = await getAllCredentials();
  const matches = (credential: Credential) =>
    credential.sharedUrlId !== null && String(credential.sharedUrlId) === String(id);
  return list.find(matches) ?? null;
}

const serverIdOf = (id: string | number) => String(id).replace(/^server_/, '');

async function deleteCredential(id: string | number): Promise<boolean> {
  const role = await signedInRole();
  if (!role) return false;
  try {
    const path = `/browser-credential/${encodeURIComponent(serverIdOf(id))}`;
    await callService(role, { method: 'DELETE', path, fallback: true });
    return true;
  } catch (error) {
    console.error(`${TAG} Could not delete credential:`, errorText(error));
    return false;
  }
}

async function updateLastUsed(id: string | number): Promise<boolean> {
  const role = await signedInRole();
  if (!role) return false;
  if (role === 'student') return true; // the service keeps no use time for students
  try {
    const path = `/browser-credential/${encodeURIComponent(serverIdOf(id))}/used`;
    await callService(role, { method: 'PUT', path, body: {}, fallback: false });
    return true;
  } catch (error) {
    console.error(`${TAG} Could not mark credential used:`, errorText(error));
    return false;
  }
}

// ---- saving

interface SaveBody {
  domain: string;
  username: string;
  encryptedPassword: string;
  loginType?: string;
  encryptedFields?: string;
  encryptedSession?: string;
  sharedUrlId?: string | number | null;
}

function pinFor(given?: string): string | null {
  const pin = given ?? vaultSession.getSessionPin();
  if (!pin) console.error(`${TAG} No PIN available`);
  return pin;
}

async function requireRole(): Promise<Role | null> {
  const role = await signedInRole();
  if (!role) console.error(`${TAG} Not signed in`);
  return role;
}

// Sends the new record first and removes the records it supersedes only after the service accepted it, so that a
// failed save never loses the credential that was there before.
async function saveThenReplace(
  role: Role,
  body: SaveBody,
  fallback: boolean,
  superseded: (credential: Credential) => boolean,
): Promise<boolean> {
  let savedId: number | undefined;
  try {
    const reply = await callService<ServerCredential>(role, {
      method: 'POST',
      path: '/browser-credential',
      body,
      fallback,
    });
    if (reply.success === false) throw new Error(reply.message ?? 'save refused');
    savedId = reply.data?.id;
  } catch (error) {
    console.error(`${TAG} Could not save credential:`, errorText(error));
    return false;
  }
  // Without the new record's id the old ones cannot be told from it: they stay.
  if (typeof savedId !== 'number') {
    console.warn(`${TAG} The service did not return the saved credential's id; older ones are kept`);
    return true;
  }
  try {
    const others = (await fetchList(role, body.domain)).filter(
      (credential) => credential.serverId !== savedId && superseded(credential),
    );
    for (const old of others) {
      await callService(role, { method: 'DELETE', path: `/browser-credential/${old.serverId}`, fallback: true });
    }
  } catch (error) {
    console.warn(`${TAG} Could not remove superseded credentials:`, errorText(error));
  }
  return true;
}

async function encryptOrLog(plaintext: string, pin: string): Promise<string | null> {
  try {
    return await CredentialEncryption.encrypt(plaintext, pin);
  } catch (error) {
    console.error(`${TAG} ${errorText(error)}`);
    return null;
  }
}

async function saveCredential(url: string, username: string, password: string, pin?: string): Promise<boolean> {
  const key = pinFor(pin);
  if (!key) return false;
  const role = await requireRole();
  if (!role) return false;
  const encryptedPassword = await encryptOrLog(password, key);
  if (encryptedPassword === null) return false;
  const domain = credentialDomainOf(url);
  return saveThenReplace(
    role,
    { domain, username, encryptedPassword },
    true,
    (old) => isActionBasedLogin(old) || old.username === username,
  );
}

async function saveMultiStepCredential(
  url: string,
  loginType: LoginType,
  fields: Fields,
  sharedUrlId: string | number | null,
  pin?: string,
): Promise<boolean> {
  const key = pinFor(pin);
  if (!key) return false;
  const role = await requireRole();
  if (!role) return false;
  const encryptedFields = await encryptOrLog(JSON.stringify(fields), key);
  if (encryptedFields === null) return false;
  const username = multiStepUsername(fields, vaultNow());
  const domain = credentialDomainOf(url);
  const body = { domain, username, encryptedPassword: '', loginType, encryptedFields, sharedUrlId };
  return saveThenReplace(role, body, false, (old) => old.username === username && old.loginType === loginType);
}

async function saveActionBasedCredential(
  url: string,
  session: RecordedSession,
  sharedUrlId: string | number | null,
  pin?: string,
): Promise<boolean> {
  if (!isCompleteSession(session)) {
    console.error(`${TAG} Refusing to save incomplete v2 action session`);
    return false;
  }
  const key = pinFor(pin);
  if (!key) return false;
  const role = await requireRole();
  if (!role) return false;
  const domain = credentialDomainOf(url);
  const encryptedSession = await encryptOrLog(JSON.stringify(sealableSession(session)), key);
  if (encryptedSession === null) return false;
  const username = actionSessionUsername(session, domain, vaultNow());
  const body = {
    domain,
    username,
    encryptedPassword: '',
    loginType: 'action_based',
    encryptedSession,
    sharedUrlId,
  };
  return saveThenReplace(role, body, true, isActionBasedLogin);
}

// ---- decrypting

async function decryptPassword(record: Pick<Credential, 'encryptedPassword'>, pin?: string): Promise<string | null> {
  const key = pinFor(pin);
  if (!key || !record.encryptedPassword) return null;
  try {
    return await CredentialEncryption.decrypt(record.encryptedPassword, key);
  } catch {
    console.error(`${TAG} ${DECRYPT_FAILED}`);
    return null;
  }
}

async function decryptObject(recordText: string | null, pin?: string): Promise<Record<string, unknown> | null> {
  const key = pinFor(pin);
  if (!key || !recordText) return null;
  try {
    const value = await decryptJson(recordText, key);
    if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new Error(DECRYPT_FAILED);
    return value as Record<string, unknown>;
  } catch {
    console.error(`${TAG} ${DECRYPT_FAILED}`);
    return null;
  }
}

const decryptMultiStepFields = (record: Pick<Credential, 'encryptedFields'>, pin?: string) =>
  decryptObject(record.encryptedFields, pin);

async function decryptActionSession(
  record: Pick<Credential, 'encryptedSession'>,
  pin?: string,
): Promise<{ session: RecordedSession; password: string } | null> {
  const sealed = await decryptObject(record.encryptedSession, pin);
  if (!sealed) return null;
  const { __password__: password, ...session } = sealed;
  return { session: session as RecordedSession, password: typeof password === 'string' ? password : '' };
}

export const BrowserAutoLoginService = {
  ...vaultSession,
  saveCredential,
  saveCredentialWithSync: saveCredential,
  saveMultiStepCredential,
  saveMultiStepCredentialWithSync: saveMultiStepCredential,
  saveActionBasedCredential,
  saveActionBasedCredentialWithSync: saveActionBasedCredential,
  getCredentialForUrl,
  getCredentialsForUrl,
  getAllCredentials,
  getAllCredentialsWithSync: getAllCredentials,
  getCredentialBySharedUrlId,
  deleteCredential,
  deleteCredentialWithSync: deleteCredential,
  updateLastUsed,
  decryptPassword,
  decryptMultiStepFields,
  decryptActionSession,
  isMultiStepLogin,
  isActionBasedLogin,
  extractDomain,
  syncWithServer: async () => true,
};
