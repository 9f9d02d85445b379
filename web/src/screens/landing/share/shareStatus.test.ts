import { describe, expect, it } from 'vitest';
import type { TransferProgress } from '../../../hooks/useFileTransfer';
import { fileStatuses, failedOf, progressPercent, resultStatuses, selectionSummary } from './shareStatus';

const T0 = 1_000_000;
const last = { targetStudentIds: ['a', 'b', 'c'], startedAt: T0 };

function progress(stage: TransferProgress['stage'], stageStartedAt: number, extra: Partial<TransferProgress> = {}) {
  return { stage, stageStartedAt, totalStudents: 3, ...extra } as TransferProgress;
}

describe('file tab statuses', () => {
  const running = (p: TransferProgress, now: number) =>
    fileStatuses({ last, isTransferring: true, progress: p, result: null, now });

  it.each([
    ['just started', progress('preparing', T0), T0 + 60_000, { a: 'pending', b: 'pending', c: 'pending' }],
    [
      'waiting: the unready turn delayed 3 s into the stage',
      progress('waiting_students', T0, { readyStudentIds: ['a'] }),
      T0 + 2_999,
      { a: 'pending', b: 'pending', c: 'pending' },
    ],
    [
      'waiting, 3 s in',
      progress('waiting_students', T0, { readyStudentIds: ['a'] }),
      T0 + 3_000,
      { a: 'pending', b: 'delayed', c: 'delayed' },
    ],
    [
      'transmitting is never late',
      progress('transmitting', T0, { readyStudentIds: ['a', 'b', 'c'] }),
      T0 + 600_000,
      { a: 'pending', b: 'pending', c: 'pending' },
    ],
    [
      'verifying: a heartbeating student is late 25 s after its last activity, whatever the stage age',
      progress('verifying', T0, {
        readyStudentIds: ['a', 'b', 'c'],
        receiverHeartbeatStudentIds: ['a', 'b'],
        receiverActivityAt: { a: T0 + 40_000, b: T0 + 10_000 },
      }),
      T0 + 35_000,
      { a: 'pending', b: 'delayed', c: 'delayed' },
    ],
    [
      'verifying without heartbeats: late at 30 s, not before',
      progress('verifying', T0, { readyStudentIds: ['a', 'b', 'c'] }),
      T0 + 29_999,
      { a: 'pending', b: 'pending', c: 'pending' },
    ],
    [
      'verifying, 30 s: all ready and silent are delayed',
      progress('verifying', T0, { readyStudentIds: ['a', 'b', 'c'] }),
      T0 + 30_000,
      { a: 'delayed', b: 'delayed', c: 'delayed' },
    ],
    [
      'retransmitting: late at 10 s; not ready is never late here',
      progress('retransmitting', T0, { readyStudentIds: ['a', 'b'] }),
      T0 + 10_000,
      { a: 'delayed', b: 'delayed', c: 'pending' },
    ],
    [
      'completed and failed students while it runs',
      progress('verifying', T0, {
        readyStudentIds: ['a', 'b', 'c'],
        completedStudentIds: ['a'],
        failedStudentIds: ['b'],
      }),
      T0 + 31_000,
      { a: 'success', b: 'failed', c: 'delayed' },
    ],
  ])('%s', (_name, p, now, expected) => {
    expect(running(p, now)).toEqual(expected);
  });

  it('after the result: completed success, failed failed, the rest no-response and counted as failed', () => {
    const statuses = fileStatuses({
      last,
      isTransferring: false,
      progress: progress('verifying', T0, { readyStudentIds: ['a', 'b', 'c'] }),
      result: { success: true, fileId: 'f', completedStudents: ['a'], failedStudents: { b: {} as never } },
      now: T0 + 100_000,
    });
    expect(statuses).toEqual({ a: 'success', b: 'failed', c: 'no-response' });
    expect(failedOf(statuses).sort()).toEqual(['b', 'c']);
  });

  it('nothing sent yet: no statuses', () => {
    expect(fileStatuses({ last: null, isTransferring: false, progress: null, result: null, now: T0 })).toEqual({});
  });
});

describe('link and app statuses', () => {
  it('the first result decides; a target that never answered is no-response', () => {
    expect(resultStatuses(last, { a: { success: true }, b: { success: false } })).toEqual({
      a: 'success',
      b: 'failed',
      c: 'no-response',
    });
  });
});

describe('selection summary', () => {
  const all = ['a', 'b', 'c', 'd'];
  const groups = [
    { name: '1조', members: ['a', 'b'] },
    { name: '2조', members: [] },
    { name: '발표', members: ['c'] },
  ];
  it.each([
    [[], '학생 선택'],
    [['d', 'c', 'b', 'a'], '전체'],
    [['b', 'a'], '1조'],
    [['c'], '발표'],
    [['d'], '실패만'],
    [['a', 'd'], '직접 선택'],
    [['a'], '직접 선택'],
  ])('%j reads %s', (selected, text) => {
    expect(selectionSummary(selected, all, groups, ['d'])).toBe(text);
  });
});

describe('progress percentage', () => {
  it.each([
    [{ stage: 'preparing', prepProgress: 50 }, 5],
    [{ stage: 'waiting_students', readyStudents: 2, totalStudents: 4 }, 12.5],
    [{ stage: 'transmitting', transmitProgress: 42 }, 42],
    [{ stage: 'retransmitting', retransmitProgress: 50 }, 90],
    [{ stage: 'verifying', verifyProgress: 50 }, 97.5],
    [{ stage: 'completed' }, 100],
    [{ stage: '', completedStudents: 1, failedStudents: 1, totalStudents: 4 }, 50],
  ])('%j → %d', (p, percent) => {
    expect(progressPercent(p as TransferProgress)).toBe(percent);
  });
});
