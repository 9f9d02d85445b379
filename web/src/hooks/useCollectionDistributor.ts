// Handing a collection to the class from a screen: its status and progress, the students' receipts counted while
// it shows, and its error. One distribution at a time.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  distributeCollection,
  type DistributionDeps,
  type DistributionProgress,
  type DistributionStatus,
} from '../services/collections/distribution';
import type { LocalCollection } from '../services/collections/records';

const EMPTY: DistributionProgress = { completed: 0, total: 0, receivedCount: 0, targetCount: 0 };

export function useCollectionDistributor(deps: () => DistributionDeps | null) {
  const [status, setStatus] = useState<DistributionStatus>('idle');
  const [progress, setProgress] = useState<DistributionProgress>(EMPTY);
  const [error, setError] = useState<string | null>(null);
  const unsubscribe = useRef<(() => void) | null>(null);
  const stopCounting = () => {
    unsubscribe.current?.();
    unsubscribe.current = null;
  };
  useEffect(() => stopCounting, []);

  const distribute = useCallback(
    async (collection: LocalCollection, targets: string[], roomId: string | number) => {
      const used = deps();
      stopCounting();
      setError(null);
      if (!used) {
        setStatus('error');
        setError('Lesson collection service not available');
        return;
      }
      unsubscribe.current = used.socket.onReceivedResult((data) => {
        if (String(data.collectionId) === collection.id) {
          setProgress((current) => ({ ...current, receivedCount: current.receivedCount + 1 }));
        }
      });
      try {
        await distributeCollection(used, collection, targets, roomId, { status: setStatus, progress: setProgress });
      } catch (failure) {
        setError(failure instanceof Error ? failure.message : String(failure));
        setStatus('error');
      }
    },
    [deps],
  );

  const reset = useCallback(() => {
    stopCounting();
    setStatus('idle');
    setProgress(EMPTY);
    setError(null);
  }, []);

  return { distribute, status, progress, error, reset };
}
