// Signed JWT-shaped tokens (HS256): header.payload.signature in base64url, the payload carrying sub, kind, jti and
// exp in seconds, as the application reads a token's remaining lifetime from its exp.
import { createHmac, randomUUID, timingSafeEqual } from 'node:crypto';

export type TokenKind = 'access' | 'refresh' | 'preclass-banner' | 'preclass-autoconnect';

export interface TokenClaims {
  sub: string; // the account's user id
  kind: TokenKind;
  jti: string;
  iat: number;
  exp: number;
}

const base64url = (data: string | Buffer) => Buffer.from(data).toString('base64url');
const HEADER = base64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));

export class TokenSigner {
  constructor(private readonly secret: Buffer) {}

  sign(sub: string, kind: TokenKind, nowMs: number, lifetimeSeconds: number): { token: string; claims: TokenClaims } {
    const iat = Math.floor(nowMs / 1000);
    const claims: TokenClaims = { sub, kind, jti: randomUUID(), iat, exp: iat + lifetimeSeconds };
    const body = `${HEADER}.${base64url(JSON.stringify(claims))}`;
    return { token: `${body}.${this.mac(body)}`, claims };
  }

  // The claims of a well-signed, unexpired token of the kind asked for; null for anything else.
  verify(token: string | null | undefined, kind: TokenKind, nowMs: number): TokenClaims | null {
    if (typeof token !== 'string') return null;
    const parts = token.split('.');
    if (parts.length !== 3 || parts[0] !== HEADER) return null;
    const expected = Buffer.from(this.mac(`${parts[0]}.${parts[1]}`));
    const given = Buffer.from(parts[2]);
    if (expected.length !== given.length || !timingSafeEqual(expected, given)) return null;
    let claims: TokenClaims;
    try {
      claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8')) as TokenClaims;
    } catch {
      return null;
    }
    if (claims.kind !== kind || typeof claims.exp !== 'number' || claims.exp * 1000 <= nowMs) return null;
    return claims;
  }

  private mac(body: string): string {
    return createHmac('sha256', this.secret).update(body).digest('base64url');
  }
}

// "Bearer x" -> "x"; a bare token stays as it is.
export function bearerOf(header: string | string[] | undefined): string | null {
  const value = Array.isArray(header) ? header[0] : header;
  if (!value) return null;
  const match = /^Bearer\s+(.+)$/i.exec(value.trim());
  return (match ? match[1] : value).trim() || null;
}
