// @vitest-environment jsdom
// The share panel's collection tab: its search, and the distributor hook's status, receipts and error.
import { act, cleanup, render, renderHook, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { useCollectionDistributor } from '../../hooks/useCollectionDistributor';
import type { DistributionDeps } from '../../services/collections/distribution';
import type { LocalCollection } from '../../services/collections/records';
import { DistributeDialog } from './DistributeDialog';
import { matchesSearch } from './ShareCollectionTab';

afterEach(cleanup);

const collection: LocalCollection = {
  id: 'c1',
  name: 'Fractions',
  items: [
    { kind: 'url', id: 'u', url: 'https://Maths.example/pie', name: 'Pie charts', faviconUrl: '' },
    { kind: 'pdf', id: 'p', localPath: '/c/p_sheet.pdf', fileName: 'Worksheet.pdf', size: 1 },
  ],
  createdAt: 0,
  updatedAt: 0,
  syncStatus: 'local_only',
  folderId: null,
};

it.each([
  ['', true],
  ['fRaC', true],
  ['pie CH', true],
  ['maths.example', true],
  ['worksheet', true],
  ['sheet.pdf', true],
  ['algebra', false],
])('searching %j finds the collection: %s', (query, found) => {
  expect(matchesSearch(collection, query)).toBe(found);
});

function socketDouble() {
  const listeners = new Set<(data: Record<string, unknown>) => void>();
  let answer: (value: unknown) => void = () => undefined;
  const socket: DistributionDeps['socket'] = {
    distribute: () => new Promise((resolve) => (answer = resolve)),
    onReceivedResult: (callback) => {
      listeners.add(callback);
      return () => listeners.delete(callback);
    },
  };
  return {
    socket,
    answer: (value: unknown) => answer(value),
    receipt: (collectionId: string) => listeners.forEach((listener) => listener({ collectionId, status: 'opened' })),
    listeners,
  };
}

describe('useCollectionDistributor', () => {
  it('a links-only collection is "done" after the reply, and receipts of it alone are counted', async () => {
    const double = socketDouble();
    const deps: DistributionDeps = { socket: double.socket, sendFile: async () => ({ success: true }) };
    const { result, unmount } = renderHook(() => useCollectionDistributor(() => deps));
    const links = { ...collection, items: [collection.items[0]!] };
    let run: Promise<void> = Promise.resolve();
    act(() => {
      run = result.current.distribute(links, [], 3);
    });
    expect(result.current.status).toBe('broadcasting');
    await act(async () => {
      double.answer({ collectionId: 'c1' });
      await run;
    });
    expect(result.current.status).toBe('done');
    act(() => {
      double.receipt('c1');
      double.receipt('other');
      double.receipt('c1');
    });
    expect(result.current.progress.receivedCount).toBe(2);
    unmount();
    expect(double.listeners.size).toBe(0);
  });

  it('shows the failed file in the dialog, which closes only once the distribution is over', async () => {
    const double = socketDouble();
    const deps: DistributionDeps = { socket: double.socket, sendFile: async () => ({ success: false }) };
    const { result } = renderHook(() => useCollectionDistributor(() => deps));
    let run: Promise<void> = Promise.resolve();
    act(() => {
      run = result.current.distribute(collection, ['s1'], 3);
    });
    const dialog = (status = result.current.status) =>
      render(
        <DistributeDialog
          collection={collection}
          status={status}
          progress={result.current.progress}
          error={result.current.error}
          onClose={() => undefined}
          t={(key, values) => (values ? `${key} ${JSON.stringify(values)}` : key)}
        />,
      );
    const busy = dialog();
    expect((screen.getByTestId('collection-distribute-close') as HTMLButtonElement).disabled).toBe(true);
    busy.unmount();
    await act(async () => {
      double.answer({});
      await run;
    });
    expect(result.current.status).toBe('error');
    dialog();
    expect(screen.getByTestId('collection-distribute-status').textContent).toBe(
      'common.failure: File transfer failed: Worksheet.pdf',
    );
    expect((screen.getByTestId('collection-distribute-close') as HTMLButtonElement).disabled).toBe(false);
  });
});
