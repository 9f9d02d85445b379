// Folders, one-at-a-time item operations, handing a collection out, and the student's receiving of it.
import { describe, expect, it, vi } from 'vitest';
import { CollectionReceiver, matchesPendingName } from './collectionReceiver';
import { distributeCollection, type DistributionDeps, type DistributionProgress } from './distribution';
import { FOLDERS_KEY, LocalFolderService } from './localFolderService';
import type { CollectionItem } from './records';
import { SerialQueue } from './serialQueue';

describe('LocalFolderService', () => {
  it('lists by sort order, trims names, and reports what changed', async () => {
    const values = new Map<string, string>();
    const storage = {
      getItem: (key: string) => values.get(key) ?? null,
      setItem: (key: string, value: string) => void values.set(key, value),
    } as unknown as Storage;
    let ids = 0;
    const folders = new LocalFolderService({ storage: () => storage, now: () => 9, newId: () => `f${++ids}` });
    expect(await folders.create('  Science ')).toMatchObject({ id: 'f1', name: 'Science', sortOrder: 0 });
    await folders.create('Maths');
    values.set(FOLDERS_KEY, JSON.stringify(JSON.parse(values.get(FOLDERS_KEY)!).reverse()));
    expect((await folders.getAll()).map((f) => f.name)).toEqual(['Science', 'Maths']);
    expect(await folders.rename('f2', ' Algebra ')).toBe(true);
    expect(await folders.rename('nope', 'x')).toBe(false);
    expect(await folders.delete('f1')).toBe(true);
    expect(await folders.delete('f1')).toBe(false);
    expect(await folders.getAll()).toEqual([{ id: 'f2', name: 'Algebra', createdAt: 9, updatedAt: 9, sortOrder: 1 }]);
    expect((await folders.create('Art'))?.sortOrder).toBe(2);
  });

  it('answers a broken store with nothing, logging the failure', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const storage = { getItem: () => '{not json', setItem: () => undefined } as unknown as Storage;
    const folders = new LocalFolderService({ storage: () => storage, now: () => 0, newId: () => 'x' });
    expect(await folders.getAll()).toEqual([]);
    expect(await folders.create('a')).toBeNull();
    expect(await folders.rename('x', 'b')).toBe(false);
    expect(await new LocalFolderService({ storage: () => null, now: () => 0, newId: () => 'x' }).delete('x')).toBe(
      false,
    );
    expect(error.mock.calls.every(([tag]) => String(tag).startsWith('[LocalFolderService]'))).toBe(true);
    error.mockRestore();
  });
});

describe('SerialQueue', () => {
  it('runs a second request after the first instead of handing it the first one’s result', async () => {
    const queue = new SerialQueue();
    let items: string[] = [];
    const order: string[] = [];
    const add = (item: string) =>
      queue.run(async () => {
        order.push(`start ${item}`);
        const before = items;
        await Promise.resolve();
        items = [...before, item];
        order.push(`end ${item}`);
        return items;
      });
    const [first, second] = await Promise.all([add('a'), add('b')]);
    expect(first).toEqual(['a']);
    expect(second).toEqual(['a', 'b']);
    expect(order).toEqual(['start a', 'end a', 'start b', 'end b']);
  });

  it('keeps going after a failed operation', async () => {
    const queue = new SerialQueue();
    const failed = queue.run(async () => {
      throw new Error('boom');
    });
    await expect(failed).rejects.toThrow('boom');
    await expect(queue.run(async () => 2)).resolves.toBe(2);
  });
});

const link: CollectionItem = { kind: 'url', id: 'u1', url: 'https://ex.org', name: 'Ex', faviconUrl: '' };
const file = (id: string, fileName: string): CollectionItem => ({
  kind: 'pdf',
  id,
  localPath: `/c/${id}_${fileName}`,
  fileName,
  size: 3,
});

function distribution(sendResults: { success: boolean; error?: string }[] = []) {
  const statuses: string[] = [];
  let progress: DistributionProgress = { completed: 0, total: 0, receivedCount: 0, targetCount: 0 };
  const sent: string[] = [];
  const distribute = vi.fn(async (..._args: unknown[]) => ({ ok: true }));
  const deps: DistributionDeps = {
    socket: { distribute, onReceivedResult: () => () => undefined },
    sendFile: async (path) => {
      sent.push(path);
      return sendResults.shift() ?? { success: true };
    },
  };
  const listener = {
    status: (status: string) => void statuses.push(status),
    progress: (change: (p: DistributionProgress) => DistributionProgress) => void (progress = change(progress)),
  };
  return { deps, listener, statuses, sent, distribute, progress: () => progress };
}

describe('distributeCollection', () => {
  it('ends "done" after the socket reply when there are only links', async () => {
    const run = distribution();
    await distributeCollection(run.deps, { id: 'c', name: 'N', items: [link] }, [], 7, run.listener);
    expect(run.distribute).toHaveBeenCalledWith(
      7,
      'c',
      'N',
      [{ kind: 'url', itemId: 'u1', url: 'https://ex.org', name: 'Ex', faviconUrl: '', browserType: 'inapp' }],
      [],
    );
    expect(run.statuses).toEqual(['broadcasting', 'done']);
    expect(run.sent).toEqual([]);
    expect(run.progress()).toEqual({ completed: 0, total: 0, receivedCount: 0, targetCount: 0 });
  });

  it('sends files one after another and stops at the first failure with its error', async () => {
    const items = [link, file('p1', 'a.pdf'), file('p2', 'b.pdf'), file('p3', 'c.pdf')];
    const run = distribution([{ success: true }, { success: false }]);
    await expect(
      distributeCollection(run.deps, { id: 'c', name: 'N', items }, ['s1', 's2'], 7, run.listener),
    ).rejects.toThrow('File transfer failed: b.pdf');
    expect(run.sent).toEqual(['/c/p1_a.pdf', '/c/p2_b.pdf']);
    expect(run.statuses).toEqual(['broadcasting', 'transferring']);
    expect(run.progress()).toMatchObject({ completed: 1, total: 3, targetCount: 2 });
    expect(run.distribute.mock.calls[0]![3]).toContainEqual({ kind: 'pdf', itemId: 'p1', fileName: 'a.pdf', size: 3 });

    const named = distribution([{ success: false, error: 'no students ready' }]);
    await expect(
      distributeCollection(named.deps, { id: 'c', name: 'N', items }, [], 7, named.listener),
    ).rejects.toThrow('no students ready');
  });
});

describe('CollectionReceiver', () => {
  it.each([
    ['report.pdf', 'report.pdf', true],
    ['3_report.pdf', 'report.pdf', true],
    ['3_r%C3%A9sum%C3%A9.pdf', 'résumé.pdf', true],
    ['myreport.pdf', 'report.pdf', false],
    ['report.pdf.part', 'report.pdf', false],
  ])('%j is the awaited %j: %s', (received, pending, expected) => {
    expect(matchesPendingName(received, pending)).toBe(expected);
  });

  function receiver(open: (path: string) => { ok: true } | { ok: false; reason: string } = () => ({ ok: true })) {
    const tabs: string[] = [];
    const results: unknown[][] = [];
    const log = { log: () => undefined, error: vi.fn() };
    const instance = new CollectionReceiver({
      openUrlInTab: (url, name) => void tabs.push(`url ${url} ${name}`),
      openFileInTab: (path, name) => {
        tabs.push(`file ${path} ${name}`);
        return open(path);
      },
      sendReceivedResult: async (...args) => void results.push(args),
      log,
    });
    return { instance, tabs, results, log };
  }

  const broadcast = (items: unknown[]) => ({ roomId: 4, collectionId: 'c', collectionName: 'N', items });

  it('opens links at once and reports a collection without files as opened', async () => {
    const { instance, tabs, results } = receiver();
    instance.onBroadcast(broadcast([{ kind: 'url', itemId: 'u', url: 'https://ex.org', name: '' }]));
    await Promise.resolve();
    expect(tabs).toEqual(['url https://ex.org https://ex.org']);
    expect(results).toEqual([[4, 'c', 'opened', undefined]]);
  });

  it('opens each awaited file as it arrives and reports opened when none is left', async () => {
    const { instance, tabs, results } = receiver();
    instance.onBroadcast(
      broadcast([
        { kind: 'pdf', itemId: 'p', fileName: 'report.pdf', size: 1 },
        { kind: 'video', itemId: 'v', fileName: 'résumé.mp4', size: 1 },
      ]),
    );
    instance.onFileComplete('/dl/other.pdf', 'other.pdf');
    instance.onFileComplete('/dl/3_report.pdf', '3_report.pdf');
    await Promise.resolve();
    expect(results).toEqual([]);
    instance.onFileComplete('/dl/9_r%C3%A9sum%C3%A9.mp4', '');
    await Promise.resolve();
    expect(tabs).toEqual(['file /dl/3_report.pdf report.pdf', 'file /dl/9_r%C3%A9sum%C3%A9.mp4 résumé.mp4']);
    expect(results).toEqual([[4, 'c', 'opened', undefined]]);
    instance.onFileComplete('/dl/report.pdf', 'report.pdf');
    expect(tabs).toHaveLength(2);
  });

  it('reports a file that would not open as failed and forgets the collection', async () => {
    const { instance, results, log } = receiver(() => ({ ok: false, reason: 'unsupported' }));
    instance.onBroadcast(
      broadcast([
        { kind: 'pdf', fileName: 'a.pdf' },
        { kind: 'pdf', fileName: 'b.pdf' },
      ]),
    );
    instance.onFileComplete('/dl/a.pdf', 'a.pdf');
    instance.onFileComplete('/dl/b.pdf', 'b.pdf');
    await Promise.resolve();
    expect(results).toEqual([[4, 'c', 'failed', 'unsupported']]);
    expect(log.error).toHaveBeenCalledWith('[useCollectionReceiver] openLocalFileInBrowser failed:', 'unsupported');
  });

  it('only logs a report that could not be sent', async () => {
    const error = vi.fn();
    const instance = new CollectionReceiver({
      openUrlInTab: () => undefined,
      openFileInTab: () => ({ ok: true }),
      sendReceivedResult: async () => {
        throw new Error('offline');
      },
      log: { log: () => undefined, error },
    });
    instance.onBroadcast(broadcast([]));
    for (let turn = 0; turn < 3; turn += 1) await Promise.resolve();
    expect(error).toHaveBeenCalledWith('[useCollectionReceiver] sendReceivedResult failed:', expect.any(Error));
  });
});
