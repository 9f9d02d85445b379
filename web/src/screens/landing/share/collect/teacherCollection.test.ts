import { describe, expect, it } from 'vitest';
import { COLLECT_TEXTS } from './collectTypes';
import { countsLine, summaryOf, TeacherCollection, type CollectionOptions } from './teacherCollection';

type Json = Record<string, unknown>;

function harness({ failOpen = false } = {}) {
  const opened: Json[] = [];
  const closed: Json[] = [];
  let relay: ((data: Json) => void) | null = null;
  const socket = {
    openCollection: async (request: Json) => {
      opened.push(request);
      if (failOpen) throw new Error('File collection open request timeout');
      return { success: true };
    },
    closeCollection: async (request: Json) => void closed.push(request),
    onSubmissionStatus: (callback: (data: Json) => void) => {
      relay = callback;
      return () => void (relay = null);
    },
  };
  const collection = new TeacherCollection({ socket: () => socket, now: () => 1000, random: () => 0 });
  return { collection, opened, closed, relay: (data: Json) => relay?.(data), subscribed: () => relay !== null };
}

const OPTIONS: CollectionOptions = {
  roomId: 7,
  title: '활동지',
  description: '',
  targetClientIds: ['s1', 's2', 's3'],
  allowedTypes: ['pdf'],
  maxFiles: 2,
  autoOpen: true,
};

describe('the teacher collection', () => {
  it('opens with every field, starts each target waiting, and takes the relayed statuses by student', async () => {
    const h = harness();
    await h.collection.startCollection(OPTIONS, { s1: '가', s2: '나', s3: '다' });
    const state = h.collection.getState();
    expect(state).toMatchObject({ status: 'open', collectionId: 'file-collection-1000-000000' });
    expect(h.opened).toEqual([
      {
        roomId: 7,
        collectionId: 'file-collection-1000-000000',
        title: '활동지',
        description: '',
        targetClientIds: ['s1', 's2', 's3'],
        allowedTypes: ['pdf'],
        maxFiles: 2,
        autoOpen: true,
        openedAt: 1000,
      },
    ]);
    expect(Object.values(state.submissions).map((r) => [r.studentName, r.status, r.remainingFiles])).toEqual([
      ['가', 'waiting', 2],
      ['나', 'waiting', 2],
      ['다', 'waiting', 2],
    ]);

    const id = state.collectionId;
    h.relay({ collectionId: id, studentClientId: 's1', status: 'submitted', fileId: 'f1', submittedCount: 1 });
    h.relay({ collectionId: id, studentClientId: 's2', status: 'uploading', studentName: '나나' });
    h.relay({ collectionId: 'other', studentClientId: 's3', status: 'submitted' });
    h.relay({ collectionId: id, studentClientId: 'stranger', status: 'submitted' });
    const rows = h.collection.getState().submissions;
    expect(rows.s1).toMatchObject({ studentName: '가', status: 'submitted', fileId: 'f1', remainingFiles: 1 });
    expect(rows.s2).toMatchObject({ studentName: '나나', status: 'uploading' });
    expect(rows.s3!.status).toBe('waiting');
    expect(rows.stranger).toBeUndefined();
    expect(countsLine(summaryOf(rows))).toBe('제출 1/3 · 업로드 중 1 · 실패 0');
  });

  it('fails the uploads still running when it closes, and stops listening', async () => {
    const h = harness();
    await h.collection.startCollection(OPTIONS, {});
    const id = h.collection.getState().collectionId;
    h.relay({ collectionId: id, studentClientId: 's1', status: 'uploading' });
    h.relay({ collectionId: id, studentClientId: 's2', status: 'submitted', submittedCount: 1 });
    await h.collection.closeCollection(7);
    expect(h.closed).toEqual([{ roomId: 7, collectionId: id, reason: 'teacher_closed', closedAt: 1000 }]);
    const state = h.collection.getState();
    expect(state.status).toBe('closed');
    expect(state.submissions.s1).toMatchObject({ status: 'failed', errorMessage: '수집 종료로 제출 취소' });
    expect(state.submissions.s2!.status).toBe('submitted');
    expect(summaryOf(state.submissions)).toEqual({ total: 3, submitted: 1, uploading: 0, failed: 1, waiting: 1 });
    expect(h.subscribed()).toBe(false);
    expect(h.collection.collectingFrom('s3')).toBe(false);
  });

  it('turns a failed open into the error state', async () => {
    const h = harness({ failOpen: true });
    await expect(h.collection.startCollection(OPTIONS, {})).rejects.toThrow('File collection open request timeout');
    expect(h.collection.getState()).toMatchObject({ status: 'error', error: 'File collection open request timeout' });
    h.collection.reset();
    expect(h.collection.getState().status).toBe('idle');
  });

  it("admits a student's file only while open for it, of an allowed type, within its remaining count", async () => {
    const h = harness();
    expect(h.collection.admit('s1', 'f0', 'a.pdf')).toBe(COLLECT_TEXTS.noActive);
    await h.collection.startCollection(OPTIONS, {});
    expect(h.collection.admit('outsider', 'f0', 'a.pdf')).toBe(COLLECT_TEXTS.noActive);
    expect(h.collection.admit('s1', 'f1', 'notes.txt')).toBe('허용되지 않는 파일 형식입니다. 제출 가능 형식: PDF');
    expect(h.collection.admit('s1', 'f1', 'a.pdf')).toBeNull();
    expect(h.collection.admit('s1', 'f2', 'b.pdf')).toBeNull();
    // Two in flight use the limit of two, until the service tells how they ended.
    expect(h.collection.admit('s1', 'f3', 'c.pdf')).toBe(COLLECT_TEXTS.limitReached);
    const id = h.collection.getState().collectionId;
    h.relay({ collectionId: id, studentClientId: 's1', status: 'failed', submittedCount: 0, remainingFiles: 2 });
    expect(h.collection.admit('s1', 'f3', 'c.pdf')).toBeNull();
    h.relay({ collectionId: id, studentClientId: 's1', status: 'submitted', submittedCount: 2, remainingFiles: 0 });
    expect(h.collection.admit('s1', 'f4', 'd.pdf')).toBe(COLLECT_TEXTS.limitReached);
  });
});
