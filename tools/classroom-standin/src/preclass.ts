// The pre-class services of a signed-in student: tokens for the class banner and the auto-connect, the open rooms
// bound to the student's class, and the room the student should join. Tokens are signed with the database's key, so
// they outlive a restart; the rooms come from the socket side as they are now.
import type { IncomingMessage } from 'node:http';
import { createHash } from 'node:crypto';
import type { Clock } from './clock.js';
import { header, HttpFailure, ok } from './httpUtil.js';
import type { Students } from './students.js';
import { bearerOf, type TokenKind, type TokenSigner } from './tokens.js';
import { text, type Json } from './values.js';

export const PRECLASS_TOKEN_SECONDS = 30 * 60;
// The client refreshes well before the token runs out.
export const PRECLASS_REFRESH_AFTER_MS = 20 * 60 * 1000;
export const PRECLASS_POLL_AFTER_MS = 4_000;
const AUDIENCES = ['preclass-banner', 'preclass-autoconnect'] as const;

// An open room as the socket side sees it.
export interface OpenRoom {
  roomNumber: number;
  roomCode: string;
  hostName: string | null;
  hostAvatarUrl: string | null;
  clientCount: number;
  schoolCode: string | null;
  targetClasses: string[];
}

const revisionOf = (value: unknown) =>
  createHash('sha256').update(JSON.stringify(value)).digest('base64url').slice(0, 16);

export class Preclass {
  constructor(
    private readonly signer: TokenSigner,
    private readonly clock: Clock,
    private readonly students: Students,
    private readonly openRooms: () => OpenRoom[],
  ) {}

  issue(request: IncomingMessage, body: Json): Json {
    const sessionKey = text(body.sessionKey);
    const deviceId = text(body.deviceId) || header(request, 'X-Device-ID');
    if (!sessionKey || !deviceId) throw new HttpFailure(400, 'INVALID_REQUEST', 'sessionKey and deviceId are required');
    if (!this.students.scopeOf(sessionKey)) throw new HttpFailure(401, 'INVALID_SESSION', 'Unknown student session');
    const now = this.clock.now();
    const tokens = AUDIENCES.map((audience) => ({
      audience,
      token: this.signer.sign(sessionKey, audience, now, PRECLASS_TOKEN_SECONDS).token,
      expiresInMs: PRECLASS_TOKEN_SECONDS * 1000,
    }));
    return ok({ tokens, refreshAfterMs: PRECLASS_REFRESH_AFTER_MS, refreshPolicy: 'before-expiry', issuedAtMs: now });
  }

  // The rooms bound to the bearer's class: its school and "grade-class" among the room's target classes.
  private roomsFor(request: IncomingMessage, audience: TokenKind): OpenRoom[] {
    const claims = this.signer.verify(bearerOf(request.headers.authorization), audience, this.clock.now());
    const scope = claims ? this.students.scopeOf(claims.sub) : null;
    if (!scope) throw new HttpFailure(401, 'UNAUTHORIZED', 'Invalid preclass token');
    const own = `${scope.grade}-${scope.cls}`;
    return this.openRooms()
      .filter((room) => !!room.schoolCode && room.schoolCode === scope.schoolCode && room.targetClasses.includes(own))
      .sort((a, b) => a.roomNumber - b.roomNumber);
  }

  rooms(request: IncomingMessage, query: URLSearchParams): Json {
    const rooms = this.roomsFor(request, 'preclass-banner').map((room) => ({
      roomId: room.roomNumber,
      roomCode: room.roomCode,
      hostName: room.hostName,
      hostAvatarUrl: room.hostAvatarUrl,
      clientCount: room.clientCount,
    }));
    const revision = revisionOf(rooms);
    const unchanged = query.get('lastRevision') === revision;
    return {
      ...ok({ revision, pollAfterMs: PRECLASS_POLL_AFTER_MS, unchanged, rooms: unchanged ? [] : rooms }),
      status: 'success',
    };
  }

  // The first bound room is the one to join.
  target(request: IncomingMessage): Json {
    const first = this.roomsFor(request, 'preclass-autoconnect')[0];
    const target = first ? { roomCode: first.roomCode, hostName: first.hostName } : null;
    return {
      ...ok({
        revision: revisionOf(target),
        shouldJoin: target !== null,
        target,
        pollAfterMs: PRECLASS_POLL_AFTER_MS,
        waiting: false,
        queuePosition: 0,
      }),
      status: 'success',
    };
  }
}
