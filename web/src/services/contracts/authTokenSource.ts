// Where the services read the sign-in tokens. The authentication provider registers its token store here; until
// one is registered the stored tokens of the page serve. Single page thread.
import { StorageHelper, StorageKeys, type TokenPair } from '../storage/storageHelper';
import type { StudentProfile } from '../storage/autoLoginRecords';

export interface AuthTokenSource {
  // The current teacher pair; members are null when unknown.
  currentPair(): Promise<TokenPair>;
  studentProfile(): Promise<StudentProfile | null>;
  // A refreshed pair replaces the current one (memory only; storing it is the caller's step).
  putRefreshedPair(accessToken: string, refreshToken: string): void;
  // An access token that is fresh for at least a while, or null (the socket's reconnect).
  getFreshAuthToken(timeoutMs?: number): Promise<string | null>;
  // Whether a rotated pair may be stored: only for a teacher who chose to stay signed in. Absent: it may not.
  storesRotatedPair?(): boolean;
}

const storedTokens: AuthTokenSource = {
  async currentPair() {
    return {
      accessToken: await StorageHelper.getItem<string>(StorageKeys.accessToken),
      refreshToken: await StorageHelper.getItem<string>(StorageKeys.refreshToken),
    };
  },
  studentProfile: () => StorageHelper.getItem<StudentProfile>(StorageKeys.studentProfile),
  putRefreshedPair: () => undefined,
  getFreshAuthToken: () => StorageHelper.getItem<string>(StorageKeys.accessToken),
  // The pair came from storage: a rotation must reach storage, or the stored refresh token is spent.
  storesRotatedPair: () => true,
};

let registered: AuthTokenSource | null = null;

export const authTokenSource: AuthTokenSource = {
  currentPair: () => (registered ?? storedTokens).currentPair(),
  studentProfile: () => (registered ?? storedTokens).studentProfile(),
  putRefreshedPair: (accessToken, refreshToken) =>
    (registered ?? storedTokens).putRefreshedPair(accessToken, refreshToken),
  getFreshAuthToken: (timeoutMs = 5_000) => (registered ?? storedTokens).getFreshAuthToken(timeoutMs),
  storesRotatedPair: () => (registered ?? storedTokens).storesRotatedPair?.() ?? false,
};

// Returns the function that takes the registration back (only while it is still the registered one).
export function registerAuthTokenSource(source: AuthTokenSource): () => void {
  registered = source;
  return () => {
    if (registered === source) registered = null;
  };
}
