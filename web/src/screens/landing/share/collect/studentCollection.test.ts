import { describe, expect, it } from 'vitest';
import type { TransferResult } from '../../../../services/fileTransfer/send';
import { StudentCollection } from './studentCollection';

type Json = Record<string, unknown>;
const ME = 'student-1';
const TEACHER = 'teacher-1';
const OPEN = {
  roomId: 7,
  collectionId: 'c1',
  title: '활동지',
  description: '',
  targetClientIds: [ME, 'student-2'],
  allowedTypes: ['pdf'],
  maxFiles: 2,
  autoOpen: true,
  teacherClientId: TEACHER,
};

function harness({ refuse }: { refuse?: string } = {}) {
  const subscribers = {
    open: [] as ((d: Json) => void)[],
    close: [] as ((d: Json) => void)[],
    query: [] as ((d: Json) => void)[],
  };
  const on = (list: ((d: Json) => void)[]) => (callback: (d: Json) => void) => {
    list.push(callback);
    return () => void list.splice(list.indexOf(callback), 1);
  };
  let queries = 0;
  const statuses: Json[] = [];
  let counted = 0;
  const socket = {
    onCollectionOpen: on(subscribers.open),
    onCollectionClose: on(subscribers.close),
    onQueryResult: on(subscribers.query),
    queryActive: () => {
      queries += 1;
      return true;
    },
    sendSubmissionStatus: async (status: Json) => {
      statuses.push(status);
      if (refuse && status.status === refuse) throw new Error('submission limit reached');
      if (status.status === 'submitted') counted += 1;
      return { success: true, submittedCount: counted, maxFiles: 2 };
    },
  };
  const sends: { path: string; targets: string[]; roomId: string | number }[] = [];
  const cancels: [string, string][] = [];
  let finish: ((result: TransferResult) => void) | null = null;
  const notices: [string, string][] = [];
  const picks: Json[] = [];
  const fileErrors: ((data: Json) => void)[] = [];
  let picked: string | null = '/home/s/report.pdf';
  const collection = new StudentCollection({
    socket: () => socket,
    transmitter: {
      sendFile: (path, targets, roomId, options, onProgress) => {
        sends.push({ path, targets, roomId });
        options.onFileId?.('file-9');
        onProgress({ stage: 'transmitting', transmitProgress: 40 });
        return new Promise((resolve) => (finish = resolve));
      },
      cancelFile: async (fileId, reason) => {
        cancels.push([fileId, reason]);
        finish?.({ success: false, cancelled: true, fileId, completedStudents: [], failedStudents: {} });
      },
    },
    onFileError: on(fileErrors),
    pickFile: async (options) => {
      picks.push({ ...options });
      return picked;
    },
    fileInfo: async (path) => ({ name: path.split('/').pop()!, size: 10 }),
    notify: (type, message) => void notices.push([type, message]),
    now: () => 500,
    random: () => 0.5,
  });
  const stop = collection.start(7, ME);
  const emit = (kind: keyof typeof subscribers, data: Json) => subscribers[kind].forEach((s) => s(data));
  return {
    collection,
    stop,
    emit,
    statuses,
    sends,
    cancels,
    notices,
    picks,
    queries: () => queries,
    fileError: (data: Json) => fileErrors.forEach((s) => s(data)),
    pick: (path: string | null) => void (picked = path),
    finish: (result: Partial<TransferResult>) =>
      finish?.({ success: true, fileId: 'file-9', completedStudents: [TEACHER], failedStudents: {}, ...result }),
  };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("a student's collection", () => {
  it('takes only the answer to the latest query, and none after an open or close came', () => {
    const h = harness();
    expect(h.queries()).toBe(1);
    h.collection.query();
    // The first answer belongs to the older query.
    h.emit('query', { roomId: 7, collections: [OPEN] });
    expect(h.collection.getState().activeCollection).toBeNull();
    h.emit('query', {
      roomId: 7,
      collections: [
        { ...OPEN, targetClientIds: ['other'] },
        { ...OPEN, collectionId: 'c2', targetClientIds: [], submittedCount: 1 },
      ],
    });
    expect(h.collection.getState()).toMatchObject({
      activeCollection: { collectionId: 'c2', submittedCount: 1 },
      modalVisible: true,
    });

    h.collection.query();
    h.emit('close', { roomId: 7, collectionId: 'c2' });
    h.emit('query', { roomId: 7, collections: [OPEN] });
    expect(h.collection.getState().activeCollection).toBeNull();
  });

  it('opens the window by itself for a collection naming it; one naming others clears the state', () => {
    const h = harness();
    h.emit('open', { ...OPEN, roomId: 99 });
    expect(h.collection.getState().activeCollection).toBeNull();
    h.emit('open', OPEN);
    expect(h.collection.getState()).toMatchObject({
      activeCollection: { collectionId: 'c1', maxFiles: 2 },
      modalVisible: true,
    });
    h.emit('open', { ...OPEN, collectionId: 'c3', targetClientIds: ['student-2'] });
    expect(h.collection.getState()).toMatchObject({ activeCollection: null, modalVisible: false });
    h.emit('open', { ...OPEN, autoOpen: false });
    expect(h.collection.getState().modalVisible).toBe(false);
  });

  it('limits the picker to the allowed types, refuses a disallowed pick, and refuses at the limit without asking', async () => {
    const h = harness();
    h.emit('open', OPEN);
    h.pick('/home/s/notes.txt');
    expect(await h.collection.pickFile()).toBeNull();
    expect(h.picks).toEqual([{ filterName: 'PDF', extensions: ['pdf'] }]);
    expect(h.notices).toEqual([['error', '허용되지 않는 파일 형식입니다. 제출 가능 형식: PDF']]);
    h.pick('/home/s/report.pdf');
    expect(await h.collection.pickFile()).toEqual({ path: '/home/s/report.pdf', name: 'report.pdf', size: 10 });

    h.emit('open', { ...OPEN, submittedCount: 2 });
    expect(await h.collection.pickFile()).toBeNull();
    expect(h.picks).toHaveLength(2);
    expect(h.notices.at(-1)).toEqual(['error', '제출 가능 횟수를 모두 사용했습니다.']);
    expect(await h.collection.submitFile('/home/s/report.pdf', 'report.pdf', 10)).toBe(false);
    expect(h.statuses).toEqual([]);
  });

  it('submits to the teacher alone: uploading, the file, then submitted with the counts', async () => {
    const h = harness();
    h.emit('open', OPEN);
    const done = h.collection.submitFile('/home/s/report.pdf', 'report.pdf', 10);
    await flush();
    expect(h.sends).toEqual([{ path: '/home/s/report.pdf', targets: [TEACHER], roomId: 7 }]);
    expect(h.collection.getState()).toMatchObject({
      isSubmitting: true,
      transferProgress: { stage: 'transmitting', transmitProgress: 40 },
    });
    h.finish({});
    expect(await done).toBe(true);
    const submissionId = 'file-collection-submission-500-iiiiii';
    expect(h.statuses).toEqual([
      {
        roomId: 7,
        collectionId: 'c1',
        studentClientId: ME,
        status: 'uploading',
        submissionId,
        fileName: 'report.pdf',
        fileSize: 10,
      },
      {
        roomId: 7,
        collectionId: 'c1',
        studentClientId: ME,
        status: 'submitted',
        submissionId,
        fileId: 'file-9',
        fileName: 'report.pdf',
        fileSize: 10,
      },
    ]);
    expect(h.collection.getState()).toMatchObject({
      isSubmitting: false,
      lastSubmittedFileName: 'report.pdf',
      activeCollection: { submittedCount: 1 },
    });
  });

  it.each([
    [
      'a transfer the teacher failed',
      {
        success: false,
        completedStudents: [],
        failedStudents: { [TEACHER]: { error: '허용되지 않는 파일 형식입니다.', errorCode: 'NOT_ACCEPTED' } },
      },
      '허용되지 않는 파일 형식입니다.',
    ],
    ['a transfer not reaching the teacher', { success: true, completedStudents: [] }, '파일 전송에 실패했습니다.'],
  ])('reports %s as failed with its text', async (_, result, text) => {
    const h = harness();
    h.emit('open', OPEN);
    const done = h.collection.submitFile('/home/s/report.pdf', 'report.pdf', 10);
    await flush();
    h.finish(result);
    expect(await done).toBe(false);
    expect(h.statuses.map((s) => s.status)).toEqual(['uploading', 'failed']);
    expect(h.statuses[1]).toMatchObject({ errorMessage: text });
    expect(h.notices).toEqual([['error', text]]);
  });

  it("shows the service's limit refusal as the limit text", async () => {
    const h = harness({ refuse: 'uploading' });
    h.emit('open', OPEN);
    expect(await h.collection.submitFile('/home/s/report.pdf', 'report.pdf', 10)).toBe(false);
    expect(h.sends).toEqual([]);
    expect(h.statuses.map((s) => s.status)).toEqual(['uploading']);
    expect(h.notices).toEqual([['error', '제출 가능 횟수를 모두 사용했습니다.']]);
  });

  it('cancels a running upload when the collection closes, with the close text and no failed status', async () => {
    const h = harness();
    h.emit('open', OPEN);
    const done = h.collection.submitFile('/home/s/report.pdf', 'report.pdf', 10);
    await flush();
    h.emit('close', { roomId: 7, collectionId: 'c1', reason: 'teacher_closed' });
    expect(await done).toBe(false);
    expect(h.cancels).toEqual([['file-9', 'file_collection_closed']]);
    expect(h.statuses.map((s) => s.status)).toEqual(['uploading']);
    expect(h.notices).toEqual([['warning', '파일 수집이 종료되어 제출이 취소되었습니다.']]);
    expect(h.collection.getState()).toMatchObject({ activeCollection: null, isSubmitting: false, modalVisible: false });
  });

  it("ends the upload at once with the teacher's refusal", async () => {
    const h = harness();
    h.emit('open', OPEN);
    const done = h.collection.submitFile('/home/s/report.pdf', 'report.pdf', 10);
    await flush();
    const refusal = '제출 가능 횟수를 모두 사용했습니다.';
    h.fileError({ fileId: 'other', studentId: TEACHER, error: 'x' });
    h.fileError({ fileId: 'file-9', studentId: 'student-2', error: 'x' });
    expect(h.cancels).toEqual([]);
    h.fileError({ fileId: 'file-9', studentId: TEACHER, error: refusal });
    expect(await done).toBe(false);
    expect(h.cancels).toEqual([['file-9', 'rejected']]);
    expect(h.statuses.map((s) => [s.status, s.errorMessage])).toEqual([
      ['uploading', undefined],
      ['failed', refusal],
    ]);
    expect(h.notices).toEqual([['error', refusal]]);
  });

  it('stops listening and clears when stopped', () => {
    const h = harness();
    h.emit('open', OPEN);
    h.stop();
    expect(h.collection.getState().activeCollection).toBeNull();
    h.emit('open', OPEN);
    expect(h.collection.getState().activeCollection).toBeNull();
  });
});
