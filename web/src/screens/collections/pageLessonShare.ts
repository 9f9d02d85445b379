// The share panel's collection tab on the page: the local collections, the room's lesson-collection socket and the
// page's file sender.
import { localCollectionService } from '../../browser/collections';
import type { DistributionDeps } from '../../services/collections/distribution';
import { fileTransmitter } from '../../services/fileTransfer/send';
import type { LessonShareDeps } from './ShareCollectionTab';

export function pageLessonShare(service: <T>(name: string) => T | null | undefined): LessonShareDeps {
  return {
    list: () => localCollectionService.getAllCollections(),
    distribution: () => {
      const socket = service<DistributionDeps['socket']>('lessonCollection');
      if (!socket) return null;
      return { socket, sendFile: (path, targets, roomId) => fileTransmitter.sendFile(path, targets, roomId) };
    },
  };
}
