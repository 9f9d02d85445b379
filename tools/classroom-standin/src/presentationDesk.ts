// Student presentations: the host tells the service which student's screen the class is shown. The room keeps one
// presentation state; a request that expects an older revision than the room's is refused, so two views of the
// same class cannot overwrite each other. The state goes back to the host and out to every member, and is
// forgotten with the room. Any member may ask for the state.
import type { DeskRequest, DeskRoom } from './featureDesk.js';
import type { Json } from './values.js';

export const PresentationMsgType = {
  STUDENT_PRESENTATION: 97,
} as const;

interface PresentationState {
  active: boolean;
  sessionId: string | null;
  studentId: string | null;
  revision: number;
}

const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);

export class PresentationDesk {
  private readonly states = new WeakMap<DeskRoom, PresentationState>();

  /** The room's presentation state, as the members last heard it. */
  stateOf(room: DeskRoom): Json {
    return { ...(this.states.get(room) ?? { active: false, sessionId: null, studentId: null, revision: 0 }) };
  }

  /** True when the message was handled here. */
  handle(request: DeskRequest): boolean {
    if (request.msgType !== PresentationMsgType.STUDENT_PRESENTATION) return false;
    this.update(request);
    return true;
  }

  private update(request: DeskRequest): void {
    const { room, sender, body } = request;
    // Any member may ask for the room's state; it goes back to the asker alone.
    if (body.action === 'query')
      return request.reply({ requestId: body.requestId ?? null, roomId: room.roomNumber, ...this.stateOf(room) });
    if (sender !== room.hostId) return request.refuse('forbidden');
    const action = body.action;
    if (action !== 'start' && action !== 'stop') return request.refuse('invalid_action');
    const current = this.states.get(room) ?? { active: false, sessionId: null, studentId: null, revision: 0 };
    const expected = body.expectedRevision;
    if (typeof expected === 'number' && expected !== current.revision) return request.refuse('revision_conflict');
    let next: PresentationState;
    if (action === 'start') {
      const studentId = text(body.studentId);
      if (!studentId) return request.refuse('student_required');
      next = { active: true, sessionId: text(body.sessionId), studentId, revision: current.revision + 1 };
    } else {
      next = { active: false, sessionId: null, studentId: null, revision: current.revision + 1 };
    }
    this.states.set(room, next);
    const state: Json = { roomId: room.roomNumber, ...next };
    request.reply({ requestId: body.requestId ?? null, ...state });
    for (const id of room.members.keys()) request.push(id, request.msgType, state);
  }
}
