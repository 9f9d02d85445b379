// Shared pieces of the stand-in's tests: a clock the test moves, the stand-in in-process, and small HTTP helpers.
import { afterEach } from 'vitest';
import { startStandin, type Standin, type StandinOptions } from '../src/index.js';

export class ManualClock {
  constructor(public ms = Date.UTC(2026, 2, 2, 9, 0, 0)) {}
  now = () => this.ms;
  advance(ms: number): void {
    this.ms += ms;
  }
}

// Polls `probe` every 10 ms until it returns a value, for up to ten seconds (a count of rounds ran out early on a busy
// machine); fails with `what` after that.
export async function eventually<T>(what: string, probe: () => T | undefined | false): Promise<T> {
  for (const deadline = Date.now() + 10_000; Date.now() < deadline;) {
    const found = probe();
    if (found !== undefined && found !== false) return found;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error(what);
}

export const PASSWORD = 'demo-password-1';
export const EMAIL = 'teacher@demo.tovanta.example';

const running: Standin[] = [];
afterEach(async () => {
  await Promise.all(running.splice(0).map((standin) => standin.close()));
});

export async function standinWith(options: StandinOptions = {}): Promise<Standin> {
  const standin = await startStandin({ seed: { teacherPassword: PASSWORD }, ...options });
  running.push(standin);
  return standin;
}

export interface Reply {
  status: number;
  headers: Headers;
  body: Record<string, any>; // replies are checked field by field in the tests
}

export async function call(
  standin: Standin,
  method: string,
  path: string,
  body?: unknown,
  headers: Record<string, string> = {},
): Promise<Reply> {
  const response = await fetch(`${standin.url}${path}`, {
    method,
    headers: body === undefined ? headers : { 'Content-Type': 'application/json', ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, headers: response.headers, body: text ? JSON.parse(text) : {} };
}

export async function signIn(standin: Standin, extra: Record<string, unknown> = {}) {
  const reply = await call(standin, 'POST', '/api/v1/license/user/sign-in', {
    email: EMAIL,
    password: PASSWORD,
    ...extra,
  });
  if (reply.status !== 200) throw new Error(`sign-in failed: ${JSON.stringify(reply.body)}`);
  return reply.body as { accessToken: string; refreshToken: string; activeLoginLeaseId?: string };
}

export const bearer = (token: string) => ({ Authorization: `Bearer ${token}` });
