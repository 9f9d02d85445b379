// File collections as the service keeps them: the host opens and closes them (pushed to the room with the
// host's id as the teacher), a targeted student reports its submission statuses (counted against the
// collection's limit and relayed to the host), and anyone asks which collections are open. The open collections
// and their counts are kept by room code, so a student or a service starting again mid-collection finds them.
import type { DeskRequest, DeskRoom } from './featureDesk.js';
import { idRecord, isObject, text, type Json } from './values.js';

export const CollectionMsgType = {
  FILE_COLLECTION_OPEN: 90,
  FILE_COLLECTION_CLOSE: 91,
  FILE_COLLECTION_STATUS: 92,
  FILE_COLLECTION_QUERY: 93,
} as const;

export const LIMIT_REACHED = 'submission limit reached';
const MAX_FILES = 5;

interface OpenCollection {
  collection: Json; // as opened, with the teacher's id
  targets: string[]; // empty: every student
  maxFiles: number;
  counts: Record<string, number>; // submitted files by student
}

/** Where the rooms' open collections outlive the process, by room code. */
export interface CollectionStore {
  load(roomCode: string): Json | null;
  save(roomCode: string, state: Json): void;
}

const stringsOf = (value: unknown) =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
const limitOf = (value: unknown) =>
  typeof value === 'number' && Number.isFinite(value) ? Math.min(MAX_FILES, Math.max(1, Math.floor(value))) : 1;

export class CollectionDesk {
  private readonly rooms = new WeakMap<DeskRoom, Map<string, OpenCollection>>();

  constructor(private readonly saved: CollectionStore | null = null) {}

  private collectionsOf(room: DeskRoom): Map<string, OpenCollection> {
    const kept = this.rooms.get(room);
    if (kept) return kept;
    const stored = room.roomCode ? this.saved?.load(room.roomCode) : null;
    const open = new Map<string, OpenCollection>();
    for (const entry of Array.isArray(stored?.collections) ? (stored.collections as Json[]) : []) {
      const collection = (entry.collection ?? {}) as Json;
      const id = text(collection.collectionId);
      if (!id) continue;
      open.set(id, {
        collection,
        targets: stringsOf(entry.targets),
        maxFiles: limitOf(entry.maxFiles),
        counts: idRecord(isObject(entry.counts) ? (entry.counts as Record<string, number>) : {}),
      });
    }
    this.rooms.set(room, open);
    return open;
  }

  private persist(room: DeskRoom): void {
    if (!room.roomCode || !this.saved) return;
    const collections = [...this.collectionsOf(room).values()].map((c) => ({ ...c }));
    this.saved.save(room.roomCode, { collections });
  }

  private static targets(open: OpenCollection, clientId: string): boolean {
    return open.targets.length === 0 || open.targets.includes(clientId);
  }

  /** Whether an open collection of the room awaits files from this member. */
  collecting(room: DeskRoom, clientId: string): boolean {
    if (clientId === room.hostId) return false;
    return [...this.collectionsOf(room).values()].some((open) => CollectionDesk.targets(open, clientId));
  }

  /** True when the message was handled here. */
  handle(request: DeskRequest): boolean {
    switch (request.msgType) {
      case CollectionMsgType.FILE_COLLECTION_OPEN:
        this.open(request);
        return true;
      case CollectionMsgType.FILE_COLLECTION_CLOSE:
        this.close(request);
        return true;
      case CollectionMsgType.FILE_COLLECTION_STATUS:
        this.status(request);
        return true;
      case CollectionMsgType.FILE_COLLECTION_QUERY:
        this.query(request);
        return true;
      default:
        return false;
    }
  }

  private students(room: DeskRoom): string[] {
    return [...room.members.keys()].filter((id) => id !== room.hostId);
  }

  private open(request: DeskRequest): void {
    const { room, sender, body } = request;
    if (sender !== room.hostId) return request.refuse('forbidden');
    const collectionId = text(body.collectionId);
    if (!collectionId) return request.refuse('invalid_collection_id');
    const open: OpenCollection = {
      collection: {},
      targets: stringsOf(body.targetClientIds),
      maxFiles: limitOf(body.maxFiles),
      counts: idRecord(),
    };
    open.collection = {
      roomId: room.roomNumber,
      collectionId,
      title: text(body.title),
      description: text(body.description),
      targetClientIds: open.targets,
      allowedTypes: stringsOf(body.allowedTypes),
      maxFiles: open.maxFiles,
      autoOpen: body.autoOpen !== false,
      openedAt: typeof body.openedAt === 'number' ? body.openedAt : request.now(),
      teacherClientId: sender,
    };
    this.collectionsOf(room).set(collectionId, open);
    this.persist(room);
    for (const id of this.students(room)) request.push(id, request.msgType, open.collection);
    request.reply({ success: true, ...open.collection });
  }

  private close(request: DeskRequest): void {
    const { room, sender, body } = request;
    if (sender !== room.hostId) return request.refuse('forbidden');
    const collectionId = text(body.collectionId);
    const collections = this.collectionsOf(room);
    if (!collections.delete(collectionId)) return request.refuse('collection_not_found');
    this.persist(room);
    const closed = {
      roomId: room.roomNumber,
      collectionId,
      reason: text(body.reason) || 'teacher_closed',
      closedAt: typeof body.closedAt === 'number' ? body.closedAt : request.now(),
    };
    for (const id of this.students(room)) request.push(id, request.msgType, closed);
    if (body.requestId !== undefined) request.reply({ requestId: body.requestId, success: true, ...closed });
  }

  private status(request: DeskRequest): void {
    const { room, sender, body } = request;
    const collectionId = text(body.collectionId);
    const open = this.collectionsOf(room).get(collectionId);
    if (!open) return request.refuse('collection_not_found');
    if (sender === room.hostId || !CollectionDesk.targets(open, sender)) return request.refuse('forbidden');
    const status = text(body.status);
    const submitted = open.counts[sender] ?? 0;
    // The limit holds here whatever the student's machine thinks of it.
    if ((status === 'uploading' || status === 'submitted') && submitted >= open.maxFiles) {
      return request.refuse(LIMIT_REACHED);
    }
    if (status === 'submitted') {
      open.counts[sender] = submitted + 1;
      this.persist(room);
    }
    const count = open.counts[sender] ?? 0;
    const counts = {
      submittedCount: count,
      maxFiles: open.maxFiles,
      remainingFiles: Math.max(0, open.maxFiles - count),
    };
    const profile = room.members.get(sender)?.profile ?? {};
    const studentName = text(profile.name) || text(profile.userName) || text(profile.nickname);
    request.push(room.hostId, request.msgType, {
      ...body,
      roomId: room.roomNumber,
      studentClientId: sender,
      ...(studentName ? { studentName } : {}),
      ...counts,
      updatedAt: request.now(),
    });
    request.reply({ requestId: body.requestId, success: true, collectionId, studentClientId: sender, ...counts });
  }

  private query(request: DeskRequest): void {
    const { room, sender } = request;
    const collections = [...this.collectionsOf(room).values()]
      .filter((open) => sender === room.hostId || CollectionDesk.targets(open, sender))
      .map((open) => ({ ...open.collection, submittedCount: open.counts[sender] ?? 0 }));
    request.reply({
      ...(request.body.requestId !== undefined ? { requestId: request.body.requestId } : {}),
      roomId: room.roomNumber,
      collections,
    });
  }
}
