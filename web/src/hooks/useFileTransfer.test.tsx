import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ProgressEvent, TransferResult } from '../services/fileTransfer/send';
import { DISABLED_TEXT, mergeProgress, useFileTransfer, type FileTransferHookDeps } from './useFileTransfer';

function setup(script: (progress: (e: ProgressEvent) => void) => Promise<TransferResult>) {
  let clock = 1_000;
  let release: (() => void) | null = null;
  const notices: [string, string][] = [];
  const deps: FileTransferHookDeps = {
    transmitter: {
      sendFile: vi.fn(async (_path, _targets, _room, options, progress) => {
        options?.onFileId?.('f-1');
        await new Promise<void>((resolve) => (release = resolve));
        return script(progress!);
      }),
      cancelFile: vi.fn(async () => undefined),
    },
    pickFile: vi.fn(async () => '/docs/a.pdf'),
    fileInfo: vi.fn(async () => ({ name: 'a.pdf', size: 12 })),
    notify: (type, message) => void notices.push([type, message]),
    now: () => clock,
    t: (key, values) => (values ? `${key} ${JSON.stringify(values)}` : key),
    log: { log: () => undefined, warn: () => undefined, error: () => undefined },
  };
  return {
    deps,
    notices,
    tick: (ms: number) => void (clock += ms),
    release: () => release?.(),
  };
}

describe('mergeProgress', () => {
  const base = { stage: 'preparing' as const, prepProgress: 0, stageStartedAt: 5 };
  it.each([
    {
      what: 'a new stage restarts its clock',
      event: { stage: 'transmitting' as const, transmitProgress: 3 },
      stage: 'transmitting',
      startedAt: 9,
    },
    {
      what: 'the same stage keeps its clock',
      event: { stage: 'preparing' as const, prepProgress: 40 },
      stage: 'preparing',
      startedAt: 5,
    },
    {
      what: 'an empty stage only copies fields',
      event: { stage: '' as const, readyStudents: 2 },
      stage: 'preparing',
      startedAt: 5,
    },
  ])('$what', ({ event, stage, startedAt }) => {
    const next = mergeProgress(base, event, 9);
    expect(next.stage).toBe(stage);
    expect(next.stageStartedAt).toBe(startedAt);
    expect(next).toMatchObject(Object.fromEntries(Object.entries(event).filter(([k]) => k !== 'stage')));
  });
});

describe('useFileTransfer', () => {
  it('folds events into the progress and ends with the result counts and a notice', async () => {
    const room = setup(async (progress) => {
      progress({ stage: '', readyStudents: 2, readyStudentIds: ['a', 'b'] });
      progress({ stage: 'transmitting', transmitProgress: 50 });
      return {
        success: true,
        fileId: 'f-1',
        completedStudents: ['a'],
        failedStudents: { b: { error: 'x', errorCode: 'TIMEOUT' } },
      };
    });
    const view = renderHook(() => useFileTransfer(true, room.deps));
    let sending: Promise<unknown> = Promise.resolve();
    act(() => void (sending = view.result.current.sendFile('/docs/a.pdf', ['a', 'b'], 7)));
    expect(view.result.current.isTransferring).toBe(true);
    expect(view.result.current.progress).toMatchObject({ stage: 'preparing', totalStudents: 2, stageStartedAt: 1_000 });
    // A second send while one runs is refused.
    await act(async () => expect(await view.result.current.sendFile('/docs/a.pdf', ['a'], 7)).toBeUndefined());
    room.tick(500);
    await act(async () => {
      room.release();
      await sending;
    });
    expect(view.result.current.isTransferring).toBe(false);
    expect(view.result.current.progress).toMatchObject({
      stage: 'completed',
      prepProgress: 100,
      transmitProgress: 100,
      readyStudents: 2,
      completedStudents: 1,
      failedStudents: 1,
      completedStudentIds: ['a'],
      failedStudentIds: ['b'],
    });
    expect(room.notices).toEqual([['error', 'fileTransfer.errors.transferPartiallyFailed {"failed":1,"total":2}']]);
    expect(view.result.current.transferResult?.success).toBe(true);
  });

  it('cancels the running file with the user reason and tells it', async () => {
    const room = setup(async () => ({
      success: false,
      fileId: 'f-1',
      completedStudents: [],
      failedStudents: {},
      cancelled: true,
      error: 'x',
    }));
    const view = renderHook(() => useFileTransfer(true, room.deps));
    let sending: Promise<unknown> = Promise.resolve();
    act(() => void (sending = view.result.current.sendFile('/docs/a.pdf', ['a'], 7)));
    await act(async () => {
      await view.result.current.cancelTransfer();
      room.release();
      await sending;
    });
    expect(room.deps.transmitter.cancelFile).toHaveBeenCalledWith('f-1', 'user_cancel');
    expect(room.notices).toEqual([['info', 'fileTransfer.notifications.transferCancelled']]);
    expect(view.result.current.transferResult).toMatchObject({
      cancelled: true,
      error: 'fileTransfer.errors.userCancelledTransfer',
    });
  });

  it('refuses every call when disabled', async () => {
    const room = setup(async () => ({ success: true, fileId: 'f', completedStudents: [], failedStudents: {} }));
    const view = renderHook(() => useFileTransfer(false, room.deps));
    await expect(view.result.current.pickFile()).rejects.toThrow(DISABLED_TEXT);
    await expect(view.result.current.sendFile('/a', [], 1)).rejects.toThrow(DISABLED_TEXT);
    expect(() => view.result.current.resetTransfer()).toThrow(DISABLED_TEXT);
  });
});
