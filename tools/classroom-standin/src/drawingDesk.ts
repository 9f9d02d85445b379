// Drawing together between two room members. Session actions (84) pass between members; a grant, a refusal or a
// start counts only from the member that was asked, and strokes, clears, undos and pictures (85-87) pass only between
// the two members of a granted session, to the other one alone. The sender fields are the real sender's (stamped
// before the desk sees them). 85-87 also carry the link-session family, told apart by the drawing's target field.
import type { DeskRequest, DeskRoom } from './featureDesk.js';
import { text, type Json } from './values.js';

export const DrawingMsgType = {
  DRAWING_START: 84,
  DRAWING_STROKE: 85,
  DRAWING_CLEAR: 86,
  DRAWING_UNDO: 87,
} as const;

const IMAGE_TYPES = new Set(['drawing-image-add', 'drawing-image-update', 'drawing-image-delete']);
const ACTIONS = new Set([
  'request-permission',
  'grant-permission',
  'deny-permission',
  'start',
  'stop',
  'revoke-permission',
]);
// 85-87 bodies of the drawing family (the link-session family shares the numbers).
export const isDrawingBody = (body: Json): boolean =>
  'targetClientId' in body || (typeof body.type === 'string' && IMAGE_TYPES.has(body.type));
const pair = (a: string, b: string) => (a < b ? `${a}\n${b}` : `${b}\n${a}`);

interface RoomDrawing {
  // "asker\nasked" of requests not yet answered.
  asked: Set<string>;
  // The two members of each granted session, as an unordered pair.
  sessions: Set<string>;
  // Drawings that came over the socket, by message type: tests read whether drawings took the relay at all.
  drawings: Record<number, number>;
}

export class DrawingDesk {
  private readonly rooms = new WeakMap<DeskRoom, RoomDrawing>();

  private of(room: DeskRoom): RoomDrawing {
    let kept = this.rooms.get(room);
    if (!kept) {
      kept = { asked: new Set(), sessions: new Set(), drawings: {} };
      this.rooms.set(room, kept);
    }
    return kept;
  }

  memberLeft(room: DeskRoom, clientId: string): void {
    const kept = this.rooms.get(room);
    if (!kept) return;
    for (const set of [kept.asked, kept.sessions])
      for (const key of [...set]) if (key.split('\n').includes(clientId)) set.delete(key);
  }

  /** The drawings relayed in the room so far, by message type (strokes and pictures, clears, undos). */
  stateOf(room: DeskRoom): { strokes: number; clears: number; undos: number } {
    const drawings = this.rooms.get(room)?.drawings ?? {};
    return {
      strokes: drawings[DrawingMsgType.DRAWING_STROKE] ?? 0,
      clears: drawings[DrawingMsgType.DRAWING_CLEAR] ?? 0,
      undos: drawings[DrawingMsgType.DRAWING_UNDO] ?? 0,
    };
  }

  /** True when the message was handled here. */
  handle(request: DeskRequest): boolean {
    if (request.msgType === DrawingMsgType.DRAWING_START) {
      this.action(request);
      return true;
    }
    if (request.msgType < DrawingMsgType.DRAWING_STROKE || request.msgType > DrawingMsgType.DRAWING_UNDO) return false;
    if (!isDrawingBody(request.body)) return false;
    const { drawings } = this.of(request.room);
    drawings[request.msgType] = (drawings[request.msgType] ?? 0) + 1;
    const { body } = request;
    const target = text(body.targetClientId);
    if (!target || !this.of(request.room).sessions.has(pair(request.sender, target))) {
      request.refuse('no_drawing_session');
      return true;
    }
    this.deliver(request, target);
    return true;
  }

  private action(request: DeskRequest): void {
    const { room, sender, body } = request;
    const target = text(body.targetClientId) || text(body.toId);
    const action = body.action;
    if (typeof action !== 'string' || !ACTIONS.has(action)) return request.refuse('invalid_action');
    if (!target || target === sender || !room.members.has(target)) return request.refuse('target_not_found');
    const kept = this.of(room);
    const session = pair(sender, target);
    const askedBy = `${target}\n${sender}`;
    switch (action) {
      case 'request-permission':
        kept.asked.add(`${sender}\n${target}`);
        break;
      case 'grant-permission':
        if (!kept.asked.delete(askedBy)) return request.refuse('not_asked');
        kept.sessions.add(session);
        break;
      case 'deny-permission':
        if (!kept.asked.delete(askedBy)) return request.refuse('not_asked');
        break;
      case 'start':
        if (!kept.sessions.has(session)) return request.refuse('no_drawing_session');
        break;
      default:
        // A stop or revoke ends the session, or withdraws a request not yet answered.
        if (!kept.sessions.delete(session) && !kept.asked.delete(`${sender}\n${target}`))
          return request.refuse('no_drawing_session');
    }
    this.deliver(request, target);
  }

  private deliver(request: DeskRequest, target: string): void {
    const relayed = request.push(target, request.msgType, request.body) ? 1 : 0;
    if (request.wantsReply) request.reply({ success: true, relayed });
  }
}
