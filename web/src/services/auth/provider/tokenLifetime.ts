// How long an access token still holds, from its payload's exp. Tokens are never logged here.

const FRESH_TOKEN_MS = 60_000;

function payloadOf(token: string): Record<string, unknown> | null {
  const parts = token.split('.');
  if (parts.length !== 3 || parts.some((part) => !/^[A-Za-z0-9_-]+={0,2}$/.test(part))) return null;
  try {
    const base64 = parts[1].replace(/-/g, '+').replace(/_/g, '/');
    const padded = base64 + '='.repeat((4 - (base64.length % 4)) % 4);
    const json: unknown = JSON.parse(atob(padded));
    return typeof json === 'object' && json !== null ? (json as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

// Milliseconds left; 0 for a token whose payload cannot be read.
export function tokenLifetimeMs(token: string | null | undefined, now: number): number {
  if (!token) return 0;
  const exp = payloadOf(token)?.exp;
  if (typeof exp !== 'number' || !Number.isFinite(exp)) return 0;
  return exp * 1000 - now;
}

export const isFreshToken = (token: string | null | undefined, now: number): boolean =>
  tokenLifetimeMs(token, now) > FRESH_TOKEN_MS;
