// What the socket hub and its relay share: a connection, a room and its members, a request, and a refusal.
import type { WebSocket } from 'ws';
import type * as settingsOf from './roomSettings.js';
import type { Json } from './values.js';

// How many relayed kicks and ICE candidates the hub keeps for the control's look.
export const MAX_KEPT_KICKS = 500;

export interface Connection {
  serial: number;
  ws: WebSocket;
  clientId: string | null;
  account: string | null;
  roomId: string | null;
  address: string;
  school?: number | null; // a teacher's school: its rooms are the only ones it joins
}

export interface Member {
  clientId: string;
  profile: Json;
  account: string; // who took the seat: only the same account may take it back
  connection: Connection | null; // null while the host is away; the room waits for it
  joinedAt: number;
  awaySince?: number;
}

export interface Room {
  roomId: string;
  roomNumber: number; // what clients see as the room's id
  roomCode: string;
  hostId: string;
  hostAccount: string;
  hostSchool: number | null;
  members: Map<string, Member>;
  revision: number;
  networkMode: unknown;
  settings: settingsOf.RoomSettings;
  recoveryToken: string;
  classStarted: boolean;
  startedBy: string | null;
  startedAt: string | null;
}

export interface Envelope {
  msgType: number;
  body: Json;
  requestId?: string;
  bytes: number; // of the whole frame
}

export class Refusal extends Error {
  constructor(
    readonly code: string,
    readonly data: Json = {},
  ) {
    super(code);
  }
}
