// File-transfer messages name their sender by the service's stamp: a student's FILE_READY that names a classmate,
// or a FILE_PREPARE that claims the teacher asked for it, reaches the subscriber as the real sender's.
import { expect, it } from 'vitest';
import { FakeFeatureTransport } from '../../testing/fakeFeatureTransport';
import { FakeTimers } from '../../testing/fakeTimers';
import { MsgType } from '../socket/msgTypes';
import { FileTransferSocket } from './fileTransferSocket';

const quiet = { log: () => undefined, warn: () => undefined, error: () => undefined };

it('takes who sent a file message from the stamp, not from body fields', () => {
  const transport = new FakeFeatureTransport();
  const socket = new FileTransferSocket({ transport, timers: new FakeTimers(), log: quiet, random: () => 0.5 });
  const seen: Record<string, unknown>[] = [];
  socket.onFileReady((data) => seen.push(data));
  socket.onFileComplete((data) => seen.push(data));
  socket.onFilePrepare((data) => seen.push(data));
  socket.ensureListenersSetup();
  transport.success(MsgType.FILE_READY, { fileId: 'f', studentId: 'student-b', fromId: 'student-a' });
  transport.success(MsgType.FILE_COMPLETE, { fileId: 'f', studentId: 'student-b', fromId: 'student-a' });
  transport.success(MsgType.FILE_PREPARE, { targetClientIds: [], requestedBy: 'teacher-1', fromId: 'student-a' });
  // Without a stamp the body is all there is.
  transport.success(MsgType.FILE_READY, { fileId: 'g', studentId: 'student-c' });
  expect(seen).toEqual([
    { fileId: 'f', studentId: 'student-a', fromId: 'student-a' },
    { fileId: 'f', studentId: 'student-a', fromId: 'student-a' },
    { targetClientIds: [], requestedBy: 'student-a', fromId: 'student-a' },
    { fileId: 'g', studentId: 'student-c' },
  ]);
});
