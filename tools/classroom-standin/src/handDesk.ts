// Raised hands and student statuses: a raise is confirmed to the student and told to the host; a lower comes from
// the host for anyone or from a student for itself, and is told to the requester, the student and the host; status
// reports go to the host alone, stamped with the real sender; a status request from the host reaches the students
// it names, or every student when it names none. Raised hands are kept per room until lowered or the student goes.
import type { DeskRequest, DeskRoom } from './featureDesk.js';
import { text } from './values.js';

export const HandMsgType = {
  STUDENT_STATUS_REPORT: 52,
  STUDENT_STATUS_REQUEST: 53,
  HAND_RAISE: 54,
  HAND_LOWER: 55,
} as const;

export class HandDesk {
  private readonly raised = new WeakMap<DeskRoom, Map<string, number>>();

  /** The raised hands of a room with the time each went up. */
  raisedHands(room: DeskRoom): Map<string, number> {
    let hands = this.raised.get(room);
    if (!hands) {
      hands = new Map();
      this.raised.set(room, hands);
    }
    return hands;
  }

  memberLeft(room: DeskRoom, clientId: string): void {
    this.raised.get(room)?.delete(clientId);
  }

  /** True when the message was handled here. */
  handle(request: DeskRequest): boolean {
    switch (request.msgType) {
      case HandMsgType.HAND_RAISE:
        this.raise(request);
        return true;
      case HandMsgType.HAND_LOWER:
        this.lower(request);
        return true;
      case HandMsgType.STUDENT_STATUS_REPORT:
        if (request.sender !== request.room.hostId) {
          request.push(request.room.hostId, request.msgType, { ...request.body, clientId: request.sender });
        }
        return true;
      case HandMsgType.STUDENT_STATUS_REQUEST:
        this.statusRequest(request);
        return true;
      default:
        return false;
    }
  }

  private raise(request: DeskRequest): void {
    const { room, sender } = request;
    const hands = this.raisedHands(room);
    const raisedAt = hands.get(sender) ?? request.now();
    hands.set(sender, raisedAt);
    const data = { roomId: room.roomNumber, clientId: sender, raisedAt };
    request.reply(data);
    if (room.hostId !== sender) request.push(room.hostId, request.msgType, data);
  }

  private lower(request: DeskRequest): void {
    const { room, sender } = request;
    const target = text(request.body.targetClientId) || sender;
    if (sender !== room.hostId && target !== sender) {
      request.refuse('forbidden');
      return;
    }
    if (!room.members.has(target)) {
      request.refuse('target_not_found');
      return;
    }
    this.raisedHands(room).delete(target);
    const data = { roomId: room.roomNumber, targetClientId: target };
    request.reply(data);
    for (const id of new Set([target, room.hostId])) {
      if (id !== sender) request.push(id, request.msgType, data);
    }
  }

  private statusRequest(request: DeskRequest): void {
    const { room, sender, body } = request;
    const named = Array.isArray(body.targetClientIds)
      ? body.targetClientIds.filter((id) => typeof id === 'string')
      : [];
    const targets = named.length > 0 ? named : [...room.members.keys()].filter((id) => id !== sender);
    for (const id of targets) if (id !== sender && room.members.has(id)) request.push(id, request.msgType, body);
  }
}
