// `AuthTokenStore`: the page's current teacher token pair and student profile, in memory only. Services read them
// through the token contract; listeners hear every change of the access token. Page thread only.
import type { StudentProfile } from '../../storage/autoLoginRecords';

export interface AuthTokens {
  accessToken: string;
  refreshToken: string;
}

export type AccessTokenListener = (accessToken: string | null) => void;

export class AuthTokenStore {
  private tokens: AuthTokens | null = null;
  private profile: StudentProfile | null = null;
  private readonly listeners = new Set<AccessTokenListener>();

  getTokens(): AuthTokens | null {
    return this.tokens ? { ...this.tokens } : null;
  }

  getStudentProfile(): StudentProfile | null {
    return this.profile;
  }

  setTokens(accessToken: string, refreshToken: string): void {
    this.tokens = { accessToken, refreshToken };
    this.notify(accessToken);
  }

  clearTokens(): void {
    this.tokens = null;
    this.notify(null);
  }

  setStudentProfile(profile: StudentProfile | null): void {
    this.profile = profile;
  }

  clearAll(): void {
    this.tokens = null;
    this.profile = null;
    this.notify(null);
  }

  // Returns the function that removes the listener.
  subscribe(listener: AccessTokenListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(accessToken: string | null): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(accessToken);
      } catch {
        // One listener's fault must not keep the others from hearing the change.
      }
    }
  }
}
