// The file-transfer family (60-67) as the service handles it, in memory: a `FILE_PREPARE` announces a file (its
// sender, its targets: the named members, else every student; a student announces only to the host, and only
// while an open collection awaits its files) and is
// answered with those targets; the sender's later messages go to the file's targets only, and the receivers'
// answers go to the file's sender only, each stamped with who sent it. Anyone else is refused.
import type { DeskRequest } from './featureDesk.js';
import { text, type Json } from './values.js';

export const FileMsgType = {
  FILE_PREPARE: 60,
  FILE_READY: 61,
  FILE_METADATA: 62,
  FILE_NACK: 63,
  FILE_COMPLETE: 64,
  FILE_ERROR: 65,
  FILE_CANCEL: 66,
  FILE_TRANSMISSION_COMPLETE: 67,
} as const;

const FROM_SENDER = new Set<number>([
  FileMsgType.FILE_METADATA,
  FileMsgType.FILE_TRANSMISSION_COMPLETE,
  FileMsgType.FILE_CANCEL,
]);
const FROM_TARGETS = new Set<number>([
  FileMsgType.FILE_READY,
  FileMsgType.FILE_NACK,
  FileMsgType.FILE_COMPLETE,
  FileMsgType.FILE_ERROR,
]);

interface AnnouncedFile {
  sender: string;
  targets: string[];
}

type FileRoom = DeskRequest['room'];

export class FileDesk {
  private readonly files = new WeakMap<FileRoom, Map<string, AnnouncedFile>>();

  /** `collecting`: whether the room's host awaits files from a student. */
  constructor(private readonly collecting: (room: FileRoom, clientId: string) => boolean = () => true) {}

  private filesOf(room: FileRoom): Map<string, AnnouncedFile> {
    let files = this.files.get(room);
    if (!files) {
      files = new Map();
      this.files.set(room, files);
    }
    return files;
  }

  /** A member left: the files it was sending go with it. */
  memberLeft(room: FileRoom, clientId: string): void {
    const files = this.files.get(room);
    if (!files) return;
    for (const [fileId, file] of files) if (file.sender === clientId) files.delete(fileId);
  }

  /** True when the message belongs to the family (handled or refused here). */
  handle(request: DeskRequest): boolean {
    if (request.msgType === FileMsgType.FILE_PREPARE) {
      this.prepare(request);
      return true;
    }
    if (FROM_SENDER.has(request.msgType)) {
      this.fromSender(request);
      return true;
    }
    if (FROM_TARGETS.has(request.msgType)) {
      this.fromTarget(request);
      return true;
    }
    return false;
  }

  private prepare(request: DeskRequest): void {
    const { room, sender, body } = request;
    const fileId = text(body.fileId);
    if (!fileId) return request.refuse('invalid_file_id');
    const files = this.filesOf(room);
    const known = files.get(fileId);
    if (known && known.sender !== sender) return request.refuse('forbidden');
    let targets: string[];
    if (sender !== room.hostId) {
      if (!known && !this.collecting(room, sender)) return request.refuse('no_open_collection');
      targets = room.members.has(room.hostId) ? [room.hostId] : [];
    } else {
      const named = Array.isArray(body.targetStudents)
        ? body.targetStudents.filter((id) => typeof id === 'string')
        : [];
      const students = [...room.members.keys()].filter((id) => id !== sender);
      targets = named.length > 0 ? students.filter((id) => named.includes(id)) : students;
    }
    files.set(fileId, { sender, targets });
    const relayed: Json = { ...body, requestedBy: sender, fromId: sender, targetClientIds: targets };
    for (const id of targets) request.push(id, request.msgType, relayed);
    request.reply({
      success: true,
      fileId,
      students: targets.map((id) => ({ ...(room.members.get(id)?.profile ?? {}), clientId: id })),
    });
  }

  private fromSender(request: DeskRequest): void {
    const { room, sender, body } = request;
    const fileId = text(body.fileId);
    const file = this.filesOf(room).get(fileId);
    if (!file || file.sender !== sender) return request.refuse(file ? 'forbidden' : 'file_not_found');
    const relayed: Json = { ...body, fromId: sender };
    if (request.msgType === FileMsgType.FILE_METADATA) {
      const profile = room.members.get(sender)?.profile ?? {};
      relayed.senderName = text(profile.name) || text(profile.userName) || text(profile.nickname);
      if (!relayed.senderName) delete relayed.senderName;
    }
    const delivered = file.targets.filter((id) => request.push(id, request.msgType, relayed));
    if (request.msgType === FileMsgType.FILE_CANCEL) this.filesOf(room).delete(fileId);
    request.reply({ success: true, fileId, relayed: delivered.length });
  }

  private fromTarget(request: DeskRequest): void {
    const { room, sender, body } = request;
    const fileId = text(body.fileId);
    const file = this.filesOf(room).get(fileId);
    if (!file || !file.targets.includes(sender)) return request.refuse(file ? 'forbidden' : 'file_not_found');
    request.push(file.sender, request.msgType, { ...body, studentId: sender, fromId: sender });
    // A heartbeat (a NACK naming no chunk) waits for nothing.
    const heartbeat =
      request.msgType === FileMsgType.FILE_NACK && Array.isArray(body.missingChunks) && body.missingChunks.length === 0;
    if (!heartbeat) request.reply({ success: true, fileId });
  }
}
