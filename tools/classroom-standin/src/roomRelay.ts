// The relay of a room's messages: the rules say who may send what to whom; the desks answer or keep what the service
// itself tracks (files, collections, hands, drawings, lessons, presentations, shares, touch control), and everything
// else goes to the members it names, stamped with its real sender. The hub binds connections and keeps the rooms.
import type { Clock } from './clock.js';
import type { Control } from './control.js';
import { collectionStatesIn, touchStatesIn, type Db } from './db.js';
import { CollectionDesk } from './collectionDesk.js';
import { FeatureDesk, type DeskRequest } from './featureDesk.js';
import { FileDesk } from './fileDesk.js';
import { DrawingDesk, DrawingMsgType, isDrawingBody } from './drawingDesk.js';
import { HandDesk } from './handDesk.js';
import { MAX_KEPT_KICKS, Refusal, type Connection, type Envelope, type Member, type Room } from './hubTypes.js';
import { LessonDesk } from './lessonDesk.js';
import { MsgType } from './msgTypes.js';
import { PresentationDesk } from './presentationDesk.js';
import { relayedBodyLimit, relayRoleOf, SERVICE_PUSHES, stampSender } from './relayRules.js';
import { relayAcknowledgement, signallingAnswer } from './signalling.js';
import type { Json } from './values.js';

// How the relay answers and reaches connections: through the hub, which counts and logs every frame.
export interface RelayPort {
  send(connection: Connection, envelope: Json): boolean;
  reply(connection: Connection, request: Envelope, data: Json): void;
  refuse(connection: Connection, request: Envelope, refusal: Refusal): void;
}

export class RoomRelay {
  readonly desk: FeatureDesk;
  readonly drawingDesk = new DrawingDesk();
  readonly presentationDesk = new PresentationDesk();
  private readonly collectionDesk: CollectionDesk;
  private readonly fileDesk: FileDesk;
  private readonly handDesk = new HandDesk();
  private readonly lessonDesk = new LessonDesk();
  // Every ICE candidate relayed between members: sender, recipient, record type and candidate.
  private readonly iceCandidates: Json[] = [];

  constructor(
    private readonly deps: { db: Db; control: Control; clock: Clock },
    private readonly port: RelayPort,
  ) {
    this.desk = new FeatureDesk(touchStatesIn(deps.db));
    this.collectionDesk = new CollectionDesk(collectionStatesIn(deps.db));
    this.fileDesk = new FileDesk((room, clientId) => this.collectionDesk.collecting(room, clientId));
  }

  // A member gone for good: the desks forget it. Answers the share stop to tell the room, if its share ran.
  memberLeft(room: Room, clientId: string, eventType: 'leave' | 'timeout'): Json | null {
    const shareStop = this.desk.memberLeft(room, clientId, eventType, this.deps.clock.now());
    this.fileDesk.memberLeft(room, clientId);
    this.handDesk.memberLeft(room, clientId);
    this.drawingDesk.memberLeft(room, clientId);
    return shareStop;
  }

  relayedIceCandidates(): Json[] {
    return this.iceCandidates.map((entry) => ({ ...entry }));
  }

  private targetsOf(room: Room, sender: string, body: Json): Member[] {
    const pick = (ids: unknown[]) =>
      ids.flatMap((id) => {
        const member = typeof id === 'string' ? room.members.get(id) : undefined;
        return member ? [member] : [];
      });
    if (typeof body.toId === 'string' && body.toId) return pick([body.toId]);
    for (const list of [body.targetStudents, body.targetClientIds]) {
      if (Array.isArray(list)) return pick(list);
    }
    return [...room.members.values()].filter((member) => member.clientId !== sender);
  }

  relay(connection: Connection, room: Room | null, request: Envelope): void {
    const role = relayRoleOf(request.msgType);
    if (SERVICE_PUSHES.has(request.msgType)) throw new Refusal('service_message');
    if (!role && request.msgType !== MsgType.TOUCH_CONTROL_STATE) throw new Refusal('unsupported_message');
    if (!room) throw new Refusal('not_in_room');
    const sender = connection.clientId!;
    const isHost = sender === room.hostId;
    if (role === 'host' && !isHost) throw new Refusal('forbidden');
    if (role === 'addressed' && !isHost && !(typeof request.body.toId === 'string' && request.body.toId)) {
      throw new Refusal('recipient_required');
    }
    // Only a drawing between two members passes from a non-host; the link sessions on the same numbers are the host's.
    const drawing =
      request.msgType === DrawingMsgType.DRAWING_START ||
      (request.msgType <= DrawingMsgType.DRAWING_UNDO && isDrawingBody(request.body));
    if (role === 'drawing' && !isHost && !drawing) throw new Refusal('forbidden');
    if (request.bytes > relayedBodyLimit(request.msgType)) throw new Refusal('message_too_large');
    if (request.msgType === MsgType.TOUCH_CONTROL_STATE) {
      return this.port.reply(connection, request, this.desk.touchControlState(room, sender, request.body.requestId));
    }
    const answer = signallingAnswer(
      request.msgType,
      request.body,
      { clientId: sender, isHost, roomNumber: room.roomNumber, hostId: room.hostId },
      this.deps.control.signalling,
      this.deps.clock.now(),
    );
    if (answer && 'refusal' in answer) throw new Refusal(answer.refusal);
    if (answer) return this.port.reply(connection, request, answer.data);
    const body = stampSender(request.msgType, request.body, sender, isHost);
    const targets = () => {
      const host = room.members.get(room.hostId);
      if (role === 'toHost') return isHost || !host ? [] : [host];
      return this.targetsOf(room, sender, body);
    };
    const deskRequest: DeskRequest = {
      room,
      sender,
      msgType: request.msgType,
      body,
      push: (id, msgType, data) => {
        const target = room.members.get(id)?.connection;
        return target ? this.port.send(target, { msgType, status: 'success', data }) : false;
      },
      reply: (data) => this.port.reply(connection, request, data),
      refuse: (code) => this.port.refuse(connection, request, new Refusal(code)),
      relayTargets: () => targets().map((member) => member.clientId),
      wantsReply: request.requestId !== undefined,
      now: () => this.deps.clock.now(),
    };
    if (
      this.fileDesk.handle(deskRequest) ||
      this.collectionDesk.handle(deskRequest) ||
      this.handDesk.handle(deskRequest) ||
      this.drawingDesk.handle(deskRequest) ||
      this.lessonDesk.handle(deskRequest) ||
      this.presentationDesk.handle(deskRequest) ||
      this.desk.handle(deskRequest)
    )
      return;
    let relayed = 0;
    if (typeof body.type === 'string' && body.type.endsWith('ice-candidate')) {
      this.iceCandidates.push({
        from: sender,
        to: body.toId ?? null,
        type: body.type,
        candidate: body.candidate ?? null,
      });
      if (this.iceCandidates.length > MAX_KEPT_KICKS)
        this.iceCandidates.splice(0, this.iceCandidates.length - MAX_KEPT_KICKS);
    }
    for (const member of targets()) {
      if (
        member.connection &&
        this.port.send(member.connection, { msgType: request.msgType, status: 'success', data: body })
      ) {
        relayed += 1;
      }
    }
    if (request.requestId !== undefined) {
      this.port.reply(connection, request, relayAcknowledgement(request.msgType, body, relayed));
    }
  }
}
