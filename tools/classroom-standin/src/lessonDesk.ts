// Lesson collections: the host hands a collection to the class (answered to the host, pushed with its items to
// the students it names, or to every student when it names none); a student's receipt report goes to the host
// alone, stamped with the real sender.
import type { DeskRequest } from './featureDesk.js';

export const LessonMsgType = {
  LESSON_COLLECTION: 68,
  LESSON_COLLECTION_RECEIVED: 69,
} as const;

export class LessonDesk {
  /** True when the message was handled here. */
  handle(request: DeskRequest): boolean {
    switch (request.msgType) {
      case LessonMsgType.LESSON_COLLECTION:
        this.distribute(request);
        return true;
      case LessonMsgType.LESSON_COLLECTION_RECEIVED:
        if (request.sender !== request.room.hostId) {
          const { body } = request;
          request.push(request.room.hostId, request.msgType, {
            ...body,
            clientId: request.sender,
            studentId: request.sender,
          });
        }
        return true;
      default:
        return false;
    }
  }

  private distribute(request: DeskRequest): void {
    const { room, sender, body } = request;
    if (sender !== room.hostId) return request.refuse('forbidden');
    if (!Array.isArray(body.items)) return request.refuse('items_required');
    const named = Array.isArray(body.targetStudents)
      ? body.targetStudents.filter((id): id is string => typeof id === 'string')
      : [];
    const students = [...room.members.keys()].filter((id) => id !== room.hostId);
    const targets = named.length > 0 ? named.filter((id) => room.members.has(id) && id !== room.hostId) : students;
    const data = {
      roomId: body.roomId ?? room.roomNumber,
      collectionId: body.collectionId,
      collectionName: body.collectionName,
      targetStudents: named,
      items: body.items,
      teacherId: sender,
    };
    let delivered = 0;
    for (const id of targets) if (request.push(id, request.msgType, data)) delivered += 1;
    request.reply({
      roomId: data.roomId,
      collectionId: body.collectionId,
      deliveredCount: delivered,
      targetCount: targets.length,
    });
  }
}
