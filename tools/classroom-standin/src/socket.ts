// The service socket: binds each connection to one client id and its account, answers heartbeats, keeps rooms, and
// relays the messages relayRules.ts allows to the members they name, stamping the real sender on the way. Every
// message is handled inside its own error boundary: one bad frame never ends the service or touches another room.
import { randomBytes, randomInt, randomUUID } from 'node:crypto';
import { WebSocket } from 'ws';
import type { Accounts } from './accounts.js';
import type { Clock } from './clock.js';
import type { Control, Stats } from './control.js';
import type { Db } from './db.js';
import { FeatureMsgType } from './featureDesk.js';
import { MAX_KEPT_KICKS, Refusal, type Connection, type Envelope, type Room } from './hubTypes.js';
import { joinBudget, type AttemptBudget } from './attemptBudget.js';
import { MsgType, msgTypeName } from './msgTypes.js';
import type { OpenRoom } from './preclass.js';
import { QUIZ_MSG_TYPE, QuizDesk, QuizRefusal, type QuizContext } from './quizDesk.js';
import { POLL_MSG_TYPE, PollDesk, PollRefusal } from './pollDesk.js';
import { depthWithin } from './relayRules.js';
import { RoomRelay } from './roomRelay.js';
import * as settingsOf from './roomSettings.js';
import type { Students } from './students.js';
import { isObject, text, type Json } from './values.js';

export const SOCKET_PATH = '/api/v1/proxy/socket';
// Large enough for a quiz start with its pictures (8 MiB of JSON text at most), and no more.
export const MAX_FRAME_BYTES = 9 * 1024 * 1024;
export const MAX_FRAME_DEPTH = 32;
// A room whose host has been away this long is closed for its members.
export const HOST_AWAY_EXPIRY_MS = 30 * 60 * 1000;
// Ids are plain names: nothing that could address a property of an object, and short enough to key every record.
export const CLIENT_ID_PATTERN = /^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$/;
// How many ids stay bound to the account that first used them (the oldest binding goes first past this).
export const MAX_BOUND_IDS = 50_000;

export interface HubDeps {
  accounts: Accounts;
  students: Students;
  control: Control;
  stats: Stats;
  clock: Clock;
  db: Db;
}

export class SocketHub {
  private serial = 0;
  private roomSerial = 0;
  private readonly bound = new Map<string, Connection>();
  // Client id → the signed-in account (teacher token or student session key) that first used it.
  private readonly owners = new Map<string, string>();
  private readonly rooms = new Map<string, Room>();
  private readonly roomsByCode = new Map<string, Room>();
  private readonly connections = new Set<Connection>();
  private readonly relay: RoomRelay;
  private readonly kicks: Json[] = [];
  private readonly joins: AttemptBudget;
  private readonly quizzes: QuizDesk;
  private readonly quizTimer: ReturnType<typeof setInterval>;
  private readonly polls: PollDesk;

  constructor(private readonly deps: HubDeps) {
    this.relay = new RoomRelay(deps, {
      send: (connection, envelope) => this.send(connection, envelope),
      reply: (connection, request, data) => this.reply(connection, request, data),
      refuse: (connection, request, refusal) => this.refuse(connection, request, refusal),
    });
    this.joins = joinBudget(() => deps.clock.now());
    this.quizzes = new QuizDesk(deps.db);
    this.polls = new PollDesk(deps.db);
    this.quizTimer = setInterval(() => {
      this.tickQuizzes();
      this.tickPolls();
    }, 1_000);
    this.quizTimer.unref();
  }

  accept(ws: WebSocket, address = ''): void {
    const connection: Connection = { serial: ++this.serial, ws, clientId: null, account: null, roomId: null, address };
    this.connections.add(connection);
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      const raw = data.toString();
      try {
        this.receive(connection, raw);
      } catch (error) {
        console.error('[standin] socket message failed:', error);
      }
    });
    ws.on('close', () => this.closed(connection));
    ws.on('error', () => undefined);
  }

  // The HTTP room-code check: the same budget as joins (by caller and address), so it is no faster oracle.
  checkRoomCode(code: string, caller: string, address: string): { available: boolean } | { retryAfterMs: number } {
    const scopes = [
      { kind: 'connection', key: caller },
      { kind: 'address', key: address },
    ];
    const retryAfterMs = this.joins.waitFor(scopes);
    if (retryAfterMs > 0) return { retryAfterMs };
    this.expireRooms();
    const inUse = this.roomsByCode.has(code);
    if (!inUse) this.joins.failed(scopes);
    return { available: !inUse };
  }

  // Sends an envelope to a bound client as the service would push it; false when the client is not connected.
  push(clientId: string, envelope: Json): boolean {
    const connection = this.bound.get(clientId);
    return connection ? this.send(connection, envelope) : false;
  }

  // Cuts a client's socket without a close handshake, as a network failure would.
  dropClient(clientId: string): boolean {
    const connection = this.bound.get(clientId);
    if (!connection) return false;
    connection.ws.terminate();
    return true;
  }

  // Every removal delivered so far: the member it went to and what it carried.
  relayedKicks(): Json[] {
    return this.kicks.map((kick) => ({ ...kick }));
  }

  relayedIceCandidates(): Json[] {
    return this.relay.relayedIceCandidates();
  }

  // Every screen-share transmit result and stop request received so far.
  screenShareReports(): Json[] {
    return this.relay.desk.screenShareReports();
  }

  connectedClients(): string[] {
    return [...this.bound.keys()];
  }

  closeAll(): void {
    clearInterval(this.quizTimer);
    for (const connection of this.connections) connection.ws.terminate();
  }

  // ---- frames

  private send(connection: Connection, envelope: Json): boolean {
    if (connection.ws.readyState !== WebSocket.OPEN) return false;
    connection.ws.send(JSON.stringify(envelope));
    return true;
  }

  private reply(connection: Connection, request: Envelope, data: Json): void {
    if (this.deps.control.takeDroppedReply(msgTypeName(request.msgType))) return;
    const envelope: Json = { msgType: request.msgType, status: 'success', data };
    if (request.requestId !== undefined) envelope.requestId = request.requestId;
    this.send(connection, envelope);
  }

  private refuse(connection: Connection, request: Envelope, refusal: Refusal): void {
    if (this.deps.control.takeDroppedReply(msgTypeName(request.msgType))) return;
    const envelope: Json = {
      msgType: request.msgType,
      status: 'error',
      message: refusal.code,
      errorCode: refusal.code,
      data: {
        code: refusal.code,
        errorCode: refusal.code,
        ...(typeof request.body.requestId === 'string' ? { requestId: request.body.requestId } : {}),
        ...refusal.data,
      },
    };
    if (request.requestId !== undefined) envelope.requestId = request.requestId;
    this.send(connection, envelope);
  }

  private receive(connection: Connection, raw: string): void {
    if (raw.length > MAX_FRAME_BYTES) {
      connection.ws.close(1009, 'message_too_large');
      return;
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(raw);
    } catch {
      return;
    }
    if (!isObject(parsed) || typeof parsed.msgType !== 'number') return;
    const request: Envelope = {
      msgType: parsed.msgType,
      body: {},
      requestId: typeof parsed.requestId === 'string' ? parsed.requestId : undefined,
      bytes: raw.length,
    };
    if (!depthWithin(parsed, MAX_FRAME_DEPTH)) {
      this.refuse(connection, request, new Refusal('message_too_deep'));
      return;
    }
    request.body = isObject(parsed.body) ? parsed.body : {};
    this.deps.stats.countSocket(msgTypeName(request.msgType));
    this.expireRooms();
    try {
      this.dispatch(connection, request);
    } catch (error) {
      if (!(error instanceof Refusal)) console.error('[standin] message refused after a fault:', error);
      this.refuse(connection, request, error instanceof Refusal ? error : new Refusal('internal_error'));
    }
  }

  private dispatch(connection: Connection, request: Envelope): void {
    switch (request.msgType) {
      case MsgType.INIT_CONNECTION:
        return this.init(connection, request);
      case MsgType.HEARTBEAT:
        if (this.deps.control.heartbeatEnabled) {
          this.reply(connection, request, { timestamp: this.deps.clock.now(), pong: true });
        }
        return;
    }
    if (!connection.clientId) throw new Refusal('not_initialized');
    switch (request.msgType) {
      case MsgType.CREATE_ROOM:
        return this.createRoom(connection, request);
      case MsgType.JOIN_ROOM:
        return this.joinRoom(connection, request);
      case MsgType.LEAVE_ROOM:
        return this.leaveRoom(connection, request);
      case MsgType.HOST_CHANGE:
        return this.changeHost(connection, request);
      case MsgType.KICK_CLIENT:
        return this.kickClient(connection, request);
      case MsgType.START_CLASS:
      case MsgType.END_CLASS:
        return this.classStatus(connection, request, request.msgType === MsgType.START_CLASS);
      case MsgType.UPDATE_ROOM_SETTINGS:
      case MsgType.BIND_CLASS:
      case MsgType.UNBIND_CLASS:
        return this.roomSetting(connection, request);
      case QUIZ_MSG_TYPE:
        return this.quiz(connection, request);
      case POLL_MSG_TYPE:
        return this.poll(connection, request);
      default:
        return this.relay.relay(connection, this.roomOf(connection), request);
    }
  }

  // ---- handshake

  // Teacher ids need a valid access token; other ids a valid student session key, or no token at all.
  private accountFor(
    connection: Connection,
    clientId: string,
    token: string,
  ): { account: string; school?: number | null } {
    if (clientId.startsWith('teacher-')) {
      const teacher = this.deps.accounts.teacherOfToken(token);
      if (!teacher) throw new Refusal('unauthorized');
      return { account: `user:${teacher.id}`, school: teacher.school_id };
    }
    if (!token) return { account: `anonymous:${connection.serial}` };
    const key = this.deps.students.studentKeyOfToken(token);
    if (!key) throw new Refusal('unauthorized');
    return { account: `student:${key}` };
  }

  // An id signed in with a token stays that account's: nobody else takes it, even while it is away. An id held on a
  // live connection or a kept seat goes to nobody but the account holding it (a key never displaces a student that
  // joined without one).
  private claimId(connection: Connection, clientId: string, account: string): Connection | undefined {
    const signedIn = !account.startsWith('anonymous:');
    let owner = this.owners.get(clientId);
    // A binding ends with the student's session: signed in again, the student's new key takes its id.
    if (owner?.startsWith('student:') && !this.deps.students.studentKeyOfToken(owner.slice('student:'.length))) {
      this.owners.delete(clientId);
      owner = undefined;
    }
    if (owner !== undefined && owner !== account) throw new Refusal('client_id_in_use');
    const holder = this.bound.get(clientId);
    if (holder && holder !== connection && holder.ws.readyState === WebSocket.OPEN && holder.account !== account) {
      throw new Refusal('client_id_in_use');
    }
    // A seat kept for an away member goes back only to the account that took it.
    for (const room of this.rooms.values()) {
      const seat = room.members.get(clientId);
      if (seat && seat.account !== account) throw new Refusal('client_id_in_use');
    }
    if (signedIn && owner === undefined) {
      this.owners.set(clientId, account);
      if (this.owners.size > MAX_BOUND_IDS) this.owners.delete(this.owners.keys().next().value!);
    }
    return holder;
  }

  private init(connection: Connection, request: Envelope): void {
    const clientId = text(request.body.clientId);
    if (!CLIENT_ID_PATTERN.test(clientId)) throw new Refusal('invalid_client_id');
    const { account, school } = this.accountFor(connection, clientId, text(request.body.authToken));
    const holder = this.claimId(connection, clientId, account);
    if (connection.clientId && connection.clientId !== clientId) {
      // Another id on the same socket: the old one's seat goes as if its socket had closed, so that nobody speaks in
      // a room under an id that holds no seat there.
      this.vacate(connection);
      this.unbind(connection);
      connection.roomId = null;
    }
    if (holder && holder !== connection) {
      // The same account came back on a new socket: the old one stops speaking for it.
      holder.clientId = null;
      holder.roomId = null;
      holder.ws.close(4000, 'replaced');
    }
    connection.clientId = clientId;
    connection.account = account;
    connection.school = school;
    this.bound.set(clientId, connection);
    for (const room of this.rooms.values()) {
      const member = room.members.get(clientId);
      if (member) {
        const hostBack = member.clientId === room.hostId && member.connection === null;
        member.connection = connection;
        delete member.awaySince;
        connection.roomId = room.roomId;
        if (hostBack) this.broadcast(room, { connected: true, roomId: room.roomNumber }, MsgType.HOST_CONNECTION_STATE);
      }
    }
    // The service acknowledges first and answers with the connection's data after.
    this.send(connection, { msgType: MsgType.INIT_CONNECTION, status: 'success' });
    this.reply(connection, request, { clientId, serverTime: this.deps.clock.now() });
  }

  private unbind(connection: Connection): void {
    if (connection.clientId && this.bound.get(connection.clientId) === connection)
      this.bound.delete(connection.clientId);
  }

  private closed(connection: Connection): void {
    this.connections.delete(connection);
    this.unbind(connection);
    this.vacate(connection);
  }

  // The seat a connection held: a host's waits for it to come back; anyone else's is given up.
  private vacate(connection: Connection): void {
    const room = connection.roomId ? this.rooms.get(connection.roomId) : undefined;
    const member = room && connection.clientId ? room.members.get(connection.clientId) : undefined;
    if (!room || !member || member.connection !== connection) return;
    if (member.clientId === room.hostId) {
      member.connection = null; // the room waits for its host to come back
      member.awaySince = this.deps.clock.now();
      this.broadcast(room, { connected: false, roomId: room.roomNumber }, MsgType.HOST_CONNECTION_STATE);
      return;
    }
    this.removeMember(room, member.clientId, 'timeout');
  }

  // A member that is gone for good: the desks forget it and everyone left hears why.
  private removeMember(room: Room, clientId: string, eventType: 'leave' | 'timeout'): void {
    room.members.delete(clientId);
    const shareStop = this.relay.memberLeft(room, clientId, eventType);
    room.revision += 1;
    this.broadcast(room, this.stateUpdate(room, eventType, clientId));
    if (shareStop) this.broadcast(room, shareStop, FeatureMsgType.SCREEN_SHARE_NOTIFICATION);
  }

  // ---- rooms

  private roomOf(connection: Connection): Room | null {
    return connection.roomId ? (this.rooms.get(connection.roomId) ?? null) : null;
  }

  private newCode(): string {
    for (;;) {
      const code = String(randomInt(100_000, 1_000_000));
      if (!this.roomsByCode.has(code)) return code;
    }
  }

  private recoveredCode(connection: Connection, token: string): string | null {
    if (!token) return null;
    const row = this.deps.db.prepare('SELECT room_code, host_account FROM room_tokens WHERE token = ?').get(token) as
      { room_code: string; host_account: string } | undefined;
    if (!row || row.host_account !== connection.account) return null;
    if (this.roomsByCode.has(row.room_code)) throw new Refusal('room_code_in_use');
    return row.room_code;
  }

  // What every room reply and state update says about the room.
  private roomSummary(room: Room): Json {
    return {
      roomId: room.roomNumber,
      roomCode: room.roomCode,
      hostId: room.hostId,
      hostClientId: room.hostId,
      clientCount: room.members.size,
      networkMode: room.networkMode,
      sameNetworkOnly: room.settings.sameNetworkOnly,
      browserAccessAllowed: room.settings.browserAccessAllowed,
      ...settingsOf.bindingOf(room.settings),
      revision: room.revision,
    };
  }

  private roomData(room: Room, clientId: string): Json {
    return {
      ...this.roomSummary(room),
      isHost: room.hostId === clientId,
      classStarted: room.classStarted,
      startedBy: room.startedBy,
      startedAt: room.startedAt,
      activeStreams: this.relay.desk.activeStreams(room),
      roomType: 'class',
      clients: this.rosterOf(room),
    };
  }

  private rosterOf(room: Room): Json {
    return Object.fromEntries([...room.members.values()].map((m) => [m.clientId, m.profile]));
  }

  private stateUpdate(room: Room, eventType: string, clientId: string, extra: Json = {}): Json {
    return {
      ...this.roomSummary(room),
      eventType,
      clientId,
      rosterMode: 'delta',
      ...(this.deps.control.rosterMode === 'full' ? { rosterMode: 'full', clients: this.rosterOf(room) } : {}),
      updatedAt: this.deps.clock.now(),
      ...extra,
    };
  }

  private broadcast(room: Room, data: Json, msgType: number = MsgType.ROOM_STATE_UPDATE): void {
    for (const member of room.members.values()) {
      if (member.connection) this.send(member.connection, { msgType, status: 'success', data });
    }
  }

  private leaveCurrentRoom(connection: Connection): void {
    const room = this.roomOf(connection);
    if (!room || !connection.clientId) return;
    if (room.hostId === connection.clientId) {
      this.closeRoom(room, connection.clientId, 'host_left');
      return;
    }
    connection.roomId = null;
    this.removeMember(room, connection.clientId, 'leave');
  }

  private closeRoom(room: Room, closedBy: string, reason: string): void {
    room.members.delete(closedBy);
    this.broadcast(room, { roomId: room.roomNumber, roomCode: room.roomCode, reason, closedBy }, MsgType.ROOM_CLOSED);
    for (const member of room.members.values()) if (member.connection) member.connection.roomId = null;
    const hostConnection = this.bound.get(closedBy);
    if (hostConnection?.roomId === room.roomId) hostConnection.roomId = null;
    this.rooms.delete(room.roomId);
    this.roomsByCode.delete(room.roomCode);
  }

  private createRoom(connection: Connection, request: Envelope): void {
    const clientId = connection.clientId!;
    if (!clientId.startsWith('teacher-')) throw new Refusal('forbidden');
    this.leaveCurrentRoom(connection);
    const body = request.body;
    const recovered = this.recoveredCode(connection, text(body.recoveryToken));
    const room: Room = {
      roomId: `room-${randomUUID()}`,
      roomNumber: ++this.roomSerial,
      roomCode: recovered ?? this.newCode(),
      hostId: clientId,
      hostAccount: connection.account!,
      hostSchool: connection.school ?? null,
      members: new Map(),
      revision: 1,
      networkMode: body.networkMode ?? null,
      settings: settingsOf.initialSettings(body),
      recoveryToken: `rt_${randomBytes(16).toString('hex')}`,
      classStarted: false,
      startedBy: null,
      startedAt: null,
    };
    room.members.set(clientId, {
      clientId,
      profile: isObject(body.profile) ? body.profile : {},
      account: connection.account!,
      connection,
      joinedAt: this.deps.clock.now(),
    });
    this.rooms.set(room.roomId, room);
    this.roomsByCode.set(room.roomCode, room);
    this.quizzes.roomCreated(room.roomCode, recovered !== null);
    this.polls.roomCreated(room.roomCode, recovered !== null);
    connection.roomId = room.roomId;
    this.deps.db
      .prepare('INSERT OR REPLACE INTO room_tokens (token, room_code, host_account) VALUES (?, ?, ?)')
      .run(room.recoveryToken, room.roomCode, room.hostAccount);
    this.reply(connection, request, {
      ...this.roomData(room, clientId),
      ...(this.deps.control.recoveryTokens ? { recoveryToken: room.recoveryToken } : {}),
      ...(recovered ? { recovered: true } : {}),
    });
  }

  private joinRoom(connection: Connection, request: Envelope): void {
    const busy = this.deps.control.joinBusy;
    if (busy.remaining > 0) {
      busy.remaining -= 1;
      throw new Refusal('server_busy', { retryAfterMs: busy.retryAfterMs });
    }
    const scopes = [
      { kind: 'connection', key: connection.serial },
      { kind: 'address', key: connection.address },
    ];
    const waitMs = this.joins.waitFor(scopes);
    if (waitMs > 0) throw new Refusal('too_many_attempts', { retryAfterMs: waitMs });
    const room = this.roomsByCode.get(text(request.body.roomCode));
    if (!room) {
      this.joins.failed(scopes);
      throw new Refusal('room_not_found');
    }
    // A teacher sits in rooms of its own school only.
    if (connection.school !== undefined && connection.school !== room.hostSchool) throw new Refusal('forbidden');
    if (room.settings.sameNetworkOnly && !this.sameNetwork(room, connection)) throw new Refusal('network_not_allowed');
    const clientId = connection.clientId!;
    if (connection.roomId !== room.roomId) this.leaveCurrentRoom(connection);
    const profile = isObject(request.body.profile) ? request.body.profile : {};
    const joinedAt = this.deps.clock.now();
    room.members.set(clientId, { clientId, profile, account: connection.account!, connection, joinedAt });
    connection.roomId = room.roomId;
    room.revision += 1;
    this.reply(connection, request, { ...this.roomData(room, clientId), joinedAt });
    this.broadcast(room, this.stateUpdate(room, 'join', clientId, { client: profile }));
  }

  private leaveRoom(connection: Connection, request: Envelope): void {
    const room = this.roomOf(connection);
    if (!room) throw new Refusal('not_in_room');
    const roomId = room.roomNumber;
    this.leaveCurrentRoom(connection);
    this.reply(connection, request, { roomId, left: true });
  }

  private changeHost(connection: Connection, request: Envelope): void {
    const room = this.roomOf(connection);
    if (!room) throw new Refusal('not_in_room');
    if (room.hostId !== connection.clientId) throw new Refusal('forbidden');
    const newHostId = text(request.body.newHostId);
    const next = room.members.get(newHostId);
    if (!next || !next.connection?.account) throw new Refusal('client_not_found');
    room.hostId = newHostId;
    room.hostAccount = next.account;
    room.revision += 1;
    this.reply(connection, request, { roomId: room.roomNumber, newHostClientId: newHostId });
    this.broadcast(room, this.stateUpdate(room, 'hostChange', newHostId, { newHostClientId: newHostId }));
  }

  // Only the host removes a member, and only the member it names hears of it, with the real remover and the time.
  private kickClient(connection: Connection, request: Envelope): void {
    const room = this.roomOf(connection);
    if (!room) throw new Refusal('not_in_room');
    if (room.hostId !== connection.clientId) throw new Refusal('forbidden');
    const targetClientId = text(request.body.targetClientId);
    const target = targetClientId === room.hostId ? undefined : room.members.get(targetClientId);
    if (!target) throw new Refusal('client_not_found');
    const data: Json = {
      ...request.body,
      roomId: room.roomNumber,
      targetClientId,
      kickedBy: connection.clientId!,
      kickedAt: this.deps.clock.now(),
    };
    const envelope: Json = { msgType: MsgType.KICK_CLIENT, status: 'success', data };
    const delivered = target.connection ? this.send(target.connection, envelope) : false;
    if (delivered) this.kicks.push({ to: targetClientId, ...data });
    if (this.kicks.length > MAX_KEPT_KICKS) this.kicks.splice(0, this.kicks.length - MAX_KEPT_KICKS);
    // The removed member does not say goodbye (it only cleans up): the service takes it out of the room.
    if (target.connection) target.connection.roomId = null;
    this.removeMember(room, targetClientId, 'leave');
    if (request.requestId !== undefined) this.reply(connection, request, { targetClientId, delivered });
  }

  // Only the host starts and ends the class; every member hears it as a room state update.
  private classStatus(connection: Connection, request: Envelope, start: boolean): void {
    const room = this.roomOf(connection);
    if (!room) throw new Refusal('not_in_room');
    if (room.hostId !== connection.clientId) throw new Refusal('forbidden');
    if (start) {
      room.classStarted = true;
      room.startedBy = text(request.body.startedBy) || connection.clientId;
      room.startedAt = new Date(this.deps.clock.now()).toISOString();
    } else {
      room.classStarted = false;
      room.startedBy = null;
      room.startedAt = null;
    }
    room.revision += 1;
    const status = {
      roomId: room.roomNumber,
      classStarted: room.classStarted,
      startedBy: room.startedBy,
      startedAt: room.startedAt,
      clientCount: room.members.size,
      ...(start ? {} : { endedBy: text(request.body.endedBy), reason: text(request.body.reason) }),
    };
    this.reply(connection, request, status);
    const event = start ? 'classStart' : 'classEnd';
    this.broadcast(
      room,
      this.stateUpdate(room, event, connection.clientId!, {
        ...status,
        updatedAt: room.startedAt ?? new Date(this.deps.clock.now()).toISOString(),
      }),
    );
  }

  // The host changes the room's settings or class binding; every member hears the room as it is now.
  private roomSetting(connection: Connection, request: Envelope): void {
    const room = this.roomOf(connection);
    if (!room) throw new Refusal('not_in_room');
    if (room.hostId !== connection.clientId) throw new Refusal('forbidden');
    const change =
      request.msgType === MsgType.UPDATE_ROOM_SETTINGS
        ? settingsOf.updateSettings
        : request.msgType === MsgType.BIND_CLASS
          ? settingsOf.bindClass
          : settingsOf.unbindClass;
    const data = change(room.settings, request.body);
    room.revision += 1;
    this.reply(connection, request, { roomId: room.roomNumber, ...data });
    this.broadcast(room, this.stateUpdate(room, 'settings', connection.clientId!));
  }

  // The service's order to the members of a room to open or close their verbose diagnostics window.
  orderVerbose(roomCode: string, order: Json): boolean {
    const room = this.roomsByCode.get(roomCode);
    if (!room) return false;
    this.broadcast(room, settingsOf.verboseOrder(room.roomNumber, order), MsgType.MONITORING_VERBOSE);
    return true;
  }

  // What the service holds of a room, for tests: null when there is no room under the code.
  // The rooms whose host is present, with their class binding, for the pre-class services.
  openRooms(): OpenRoom[] {
    this.expireRooms();
    return [...this.rooms.values()]
      .filter((room) => !!room.members.get(room.hostId)?.connection)
      .map((room) => {
        const host = room.members.get(room.hostId)!.profile;
        return {
          roomNumber: room.roomNumber,
          roomCode: room.roomCode,
          hostName: text(host.userName) || text(host.name) || null,
          hostAvatarUrl: text(host.avatarUrl) || null,
          clientCount: room.members.size,
          schoolCode: room.settings.schoolCode,
          targetClasses: [...room.settings.targetClasses],
        };
      });
  }

  roomSnapshot(roomCode: string): Json | null {
    const room = this.roomsByCode.get(roomCode);
    if (!room) return null;
    const { classStarted, startedBy, hostId } = room;
    const presentation = this.relay.presentationDesk.stateOf(room);
    return {
      ...this.roomSummary(room),
      classStarted,
      startedBy,
      hostId,
      members: [...room.members.keys()],
      presentation,
      drawings: this.relay.drawingDesk.stateOf(room),
    };
  }

  // A restart of the service: every socket drops and the rooms are forgotten; the database (accounts, tokens and
  // the rooms' recovery tokens) stays.
  forgetRooms(): void {
    for (const connection of this.connections) connection.ws.terminate();
    this.connections.clear();
    this.bound.clear();
    this.rooms.clear();
    this.roomsByCode.clear();
  }

  private sameNetwork(room: Room, connection: Connection): boolean {
    const host = room.members.get(room.hostId)?.connection;
    if (!host) return false;
    const prefix = (address: string) => {
      const v4 = /^(?:::ffff:)?(\d+\.\d+\.\d+)\.\d+$/.exec(address);
      return v4 ? v4[1] : address;
    };
    return prefix(host.address) === prefix(connection.address);
  }

  // Rooms whose host has been away too long are closed, as if the host had left.
  private expireRooms(): void {
    const now = this.deps.clock.now();
    for (const room of [...this.rooms.values()]) {
      const host = room.members.get(room.hostId);
      if (host?.awaySince !== undefined && now - host.awaySince >= HOST_AWAY_EXPIRY_MS) {
        this.closeRoom(room, room.hostId, 'host_timeout');
      }
    }
  }

  // ---- quiz

  private quizContext(room: Room, msgType = QUIZ_MSG_TYPE): QuizContext {
    return {
      room,
      now: this.deps.clock.now(),
      push: (clientId, data) => {
        const target = room.members.get(clientId)?.connection;
        return target ? this.send(target, { msgType, status: 'success', data }) : false;
      },
    };
  }

  // Requests carry their id in the body too; replies and refusals echo it there.
  private quiz(connection: Connection, request: Envelope): void {
    const room = this.roomOf(connection);
    if (!room) throw new Refusal('not_in_room');
    const sender = connection.clientId!;
    const requestId = request.body.requestId;
    const echo = typeof requestId === 'string' ? { requestId } : {};
    try {
      const context = this.quizContext(room);
      const data =
        request.body.action === 'asset'
          ? this.quizzes.asset(context, sender, request.body)
          : this.quizzes.handle(context, sender, request.body);
      this.reply(connection, request, { ...data, ...echo });
    } catch (error) {
      if (!(error instanceof QuizRefusal)) throw error;
      const envelope: Json = { msgType: QUIZ_MSG_TYPE, status: 'error', message: error.message, data: echo };
      if (request.requestId !== undefined) envelope.requestId = request.requestId;
      this.send(connection, envelope);
    }
  }

  // The quizzes' own deadlines, for every live room.
  tickQuizzes(): void {
    for (const room of this.rooms.values()) {
      try {
        this.quizzes.tick(this.quizContext(room));
      } catch (error) {
        console.error('[standin] quiz tick failed:', error);
      }
    }
  }

  // ---- poll

  // Replies and refusals echo the request id in the body too; a refusal carries its code beside the message.
  private poll(connection: Connection, request: Envelope): void {
    const room = this.roomOf(connection);
    if (!room) throw new Refusal('not_in_room');
    const requestId = request.body.requestId;
    const echo = typeof requestId === 'string' ? { requestId } : {};
    try {
      const data = this.polls.handle(this.quizContext(room, POLL_MSG_TYPE), connection.clientId!, request.body);
      this.reply(connection, request, { ...data, ...echo });
    } catch (error) {
      if (!(error instanceof PollRefusal)) throw error;
      const envelope: Json = { msgType: POLL_MSG_TYPE, status: 'error', message: error.message, data: echo };
      if (error.errorCode) envelope.errorCode = error.errorCode;
      if (request.requestId !== undefined) envelope.requestId = request.requestId;
      this.send(connection, envelope);
    }
  }

  // The polls' deadlines, for every live room.
  tickPolls(): void {
    for (const room of this.rooms.values()) {
      try {
        this.polls.tick(this.quizContext(room, POLL_MSG_TYPE));
      } catch (error) {
        console.error('[standin] poll tick failed:', error);
      }
    }
  }
}
