// The pre-class tokens of a signed-in student: one for the class banner's room list and one for the auto-connect
// target, issued together by the account service, cached until their refresh time. One issue runs at a time; the
// credentials are read at issue time, so the screen that knows them hands them in as they become known.
// Single page thread.

export const PRECLASS_SCOPES = ['preclass-banner', 'preclass-autoconnect'] as const;
export const TOKEN_TEXTS = {
  noSessionKey: 'Student sessionKey unavailable',
  noDeviceId: 'Device ID unavailable',
  missingAudience: 'Missing preclass token for audience=',
};
// Without a refresh time from the service, a token is used for this long.
const DEFAULT_REFRESH_AFTER_MS = 10 * 60 * 1000;

export interface PreclassTokens {
  bannerToken: string;
  autoConnectToken: string;
  refreshAfterMs: number;
  refreshPolicy: string | null;
  issuedAtMs: number;
}

export interface TokenIssueOptions {
  accountKind?: string;
  schoolCode: string;
  userName: string;
  deviceId: string | null;
}

export interface PreclassCredentials {
  getSessionKey(): string | null;
  getDeviceId(): string | null;
  getTokenIssueOptions(): TokenIssueOptions;
}

export interface PreclassTokenDeps {
  // POST on the account service; resolves with the reply body, rejects with the HTTP failure.
  post(path: string, body: Record<string, unknown>, headers: Record<string, string>): Promise<unknown>;
  now(): number;
}

export interface PreclassTokenService {
  getTokens(force?: boolean): Promise<PreclassTokens>;
  invalidate(): void;
  setCredentials(credentials: PreclassCredentials | null): void;
}

const record = (value: unknown): Record<string, unknown> | null =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;

function tokensOf(reply: unknown, now: number): PreclassTokens {
  const body = record(reply);
  const data = record(body?.data) ?? body;
  const list = Array.isArray(data?.tokens) ? data.tokens : [];
  const tokenFor = (audience: string): string => {
    const found = list.map(record).find((entry) => entry?.audience === audience && typeof entry.token === 'string');
    if (!found) throw new Error(`${TOKEN_TEXTS.missingAudience}${audience}`);
    return found.token as string;
  };
  const refreshAfterMs =
    typeof data?.refreshAfterMs === 'number' && data.refreshAfterMs > 0
      ? data.refreshAfterMs
      : DEFAULT_REFRESH_AFTER_MS;
  return {
    bannerToken: tokenFor('preclass-banner'),
    autoConnectToken: tokenFor('preclass-autoconnect'),
    refreshAfterMs,
    refreshPolicy: typeof data?.refreshPolicy === 'string' ? data.refreshPolicy : null,
    issuedAtMs: typeof data?.issuedAtMs === 'number' ? data.issuedAtMs : now,
  };
}

export function createPreclassTokenService(deps: PreclassTokenDeps): PreclassTokenService {
  let credentials: PreclassCredentials | null = null;
  let cached: { tokens: PreclassTokens; receivedAt: number } | null = null;
  let issuing: Promise<PreclassTokens> | null = null;

  async function issue(): Promise<PreclassTokens> {
    const sessionKey = credentials?.getSessionKey() ?? null;
    if (!sessionKey) throw new Error(TOKEN_TEXTS.noSessionKey);
    const deviceId = credentials?.getDeviceId() ?? null;
    if (!deviceId) throw new Error(TOKEN_TEXTS.noDeviceId);
    const options = credentials!.getTokenIssueOptions();
    const reply = await deps.post(
      '/student/preclass/token',
      {
        accountKind: options.accountKind || 'student',
        schoolCode: options.schoolCode,
        userName: options.userName,
        sessionKey,
        deviceId,
        scopes: [...PRECLASS_SCOPES],
      },
      { 'X-Device-ID': deviceId },
    );
    const tokens = tokensOf(reply, deps.now());
    cached = { tokens, receivedAt: deps.now() };
    return tokens;
  }

  return {
    getTokens(force = false) {
      if (!force && cached && deps.now() - cached.receivedAt < cached.tokens.refreshAfterMs) {
        return Promise.resolve(cached.tokens);
      }
      issuing ??= issue().finally(() => {
        issuing = null;
      });
      return issuing;
    },
    invalidate() {
      cached = null;
    },
    setCredentials(next) {
      const before = credentials?.getSessionKey() ?? null;
      credentials = next;
      // Another student's tokens are never reused.
      if ((next?.getSessionKey() ?? null) !== before) cached = null;
    },
  };
}
