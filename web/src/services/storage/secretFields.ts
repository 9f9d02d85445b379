// Which parts of a stored value are secrets, and how they are taken out of the value and put back.
//
// A secret is the whole value of a few keys (the teacher's token pairs, the vault's PIN hash and salt), and every
// member named accessToken, refreshToken, sessionKey, activeLoginId (the service builds it from the student's
// session key), grantToken or deviceSecret (the device-setup enrolment's secret) at any depth of a stored object. In the page's
// local storage each secret is replaced by SECRET_MARKER; the secrets themselves go to the native secret store as a
// list of {path, value}.

export const SECRET_KEYS: ReadonlySet<string> = new Set([
  'accessToken',
  'refreshToken',
  'teacherRecoveryAccessToken',
  'teacherRecoveryRefreshToken',
  // With the hash and its salt a six-digit PIN falls to an offline search in moments.
  'browser_autologin_pin_hash',
  'browser_autologin_pin_salt',
]);

const SECRET_MEMBERS: ReadonlySet<string> = new Set([
  'accessToken',
  'refreshToken',
  'sessionKey',
  'activeLoginId',
  'grantToken',
  'deviceSecret',
]);

// Stands in for a secret in local storage; it carries nothing of the secret's value.
const SECRET_MARKER = '\u0001tovanta-secret';

type SecretPath = (string | number)[];

export interface SecretEntry {
  path: SecretPath;
  value: unknown;
}

export interface SplitValue {
  visible: unknown; // what local storage keeps
  secrets: SecretEntry[];
}

const isSecret = (value: unknown) => value !== null && value !== undefined;

function splitNode(node: unknown, path: SecretPath, secrets: SecretEntry[]): unknown {
  if (Array.isArray(node)) return node.map((item, i) => splitNode(item, [...path, i], secrets));
  if (typeof node !== 'object' || node === null) return node;
  // Values with a JSON form of their own (dates and the like) are stored as that form.
  const json = (node as { toJSON?: () => unknown }).toJSON;
  if (typeof json === 'function') return splitNode(json.call(node), path, secrets);
  const out: Record<string, unknown> = {};
  for (const [name, member] of Object.entries(node)) {
    if (SECRET_MEMBERS.has(name) && isSecret(member)) {
      secrets.push({ path: [...path, name], value: member });
      out[name] = SECRET_MARKER;
    } else {
      out[name] = splitNode(member, [...path, name], secrets);
    }
  }
  return out;
}

export function splitSecrets(key: string, value: unknown): SplitValue {
  const secrets: SecretEntry[] = [];
  if (SECRET_KEYS.has(key) && isSecret(value)) return { visible: SECRET_MARKER, secrets: [{ path: [], value }] };
  const visible = splitNode(value, [], secrets);
  return { visible, secrets };
}

/** True when a value read from local storage still holds a secret in clear (an older version wrote it so). */
export function hasClearSecret(key: string, visible: unknown): boolean {
  return splitSecrets(key, visible).secrets.some((entry) => entry.value !== SECRET_MARKER);
}

export function hasSecretMarker(node: unknown): boolean {
  if (node === SECRET_MARKER) return true;
  if (Array.isArray(node)) return node.some(hasSecretMarker);
  if (typeof node === 'object' && node !== null) return Object.values(node).some(hasSecretMarker);
  return false;
}

const pathKey = (path: SecretPath) => JSON.stringify(path);

// Puts the secrets back where their markers are. A marker without a stored secret (the secret store was wiped)
// leaves the member out, and a whole value without its secret reads as null.
export function mergeSecrets(visible: unknown, secrets: SecretEntry[]): unknown {
  const byPath = new Map(secrets.map((entry) => [pathKey(entry.path), entry.value]));
  const missing = Symbol('missing');
  const merge = (node: unknown, path: SecretPath): unknown => {
    if (node === SECRET_MARKER) return byPath.has(pathKey(path)) ? byPath.get(pathKey(path)) : missing;
    if (Array.isArray(node)) return node.map((item, i) => merge(item, [...path, i])).filter((item) => item !== missing);
    if (typeof node !== 'object' || node === null) return node;
    const out: Record<string, unknown> = {};
    for (const [name, member] of Object.entries(node)) {
      const merged = merge(member, [...path, name]);
      if (merged !== missing) out[name] = merged;
    }
    return out;
  };
  const merged = merge(visible, []);
  return merged === missing ? null : merged;
}
