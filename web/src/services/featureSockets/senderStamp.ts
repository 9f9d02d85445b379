// Who sent a relayed message is the service's stamp (`fromId`), never a body field the sender filled in: a member
// could name a classmate or the teacher there. Fields that say "who sent this" are overwritten with the stamp.
import type { Json } from './common';

const SENDER_FIELDS: Record<string, readonly string[]> = {
  FILE_PREPARE: ['requestedBy'],
  FILE_READY: ['studentId'],
  FILE_NACK: ['studentId'],
  FILE_COMPLETE: ['studentId'],
  HAND_RAISE: ['clientId'],
  STUDENT_STATUS_REPORT: ['clientId', 'studentId'],
};

/** The message with its sender fields taken from the stamp; unchanged when the service stamped nothing. */
export function withStampedSender(kind: string, data: Json): Json {
  const sender = data.fromId;
  const fields = SENDER_FIELDS[kind];
  if (typeof sender !== 'string' || !sender || !fields) return data;
  const stamped: Json = { ...data };
  for (const field of fields) if (field in stamped) stamped[field] = sender;
  return stamped;
}
