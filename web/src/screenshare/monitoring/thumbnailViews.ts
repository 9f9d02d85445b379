// The monitoring service's pictures as the teacher's screens read them: the receiver tiles' committed thumbnail with
// its change subscription, and the in-class grid's thumbnail cache. During a return to the grid a tile keeps its
// previous picture (the carry-over) until the student's fresh one is committed. Page thread.
import type { MonitoringService } from './monitoringService';

export const thumbnailDataUrl = (imageBase64: string): string =>
  imageBase64.startsWith('data:') ? imageBase64 : `data:image/jpeg;base64,${imageBase64}`;

function shownFrame(service: MonitoringService, clientId: string) {
  return (
    service.getCommittedCurrentSurveillanceFrame(clientId) ?? service.getFallbackCommittedSurveillanceFrame(clientId)
  );
}

let nextSubscription = 1;

export function committedThumbnailSources(service: MonitoringService) {
  return {
    committedThumbnail(clientId: string): string | null {
      const frame = shownFrame(service, clientId);
      return frame ? thumbnailDataUrl(frame.imageBase64) : null;
    },
    subscribeThumbnails(clientId: string, listener: () => void): () => void {
      return service.addThumbnailListener(`receiver:${clientId}:${nextSubscription++}`, (thumbnail) => {
        if (thumbnail.clientId === clientId) listener();
      });
    },
  };
}

/** The grid's cache of its students' pictures, over the service's committed frames. */
export function monitoringThumbnailCache(service: MonitoringService) {
  return {
    get(clientId: string): { thumbnail: string; lastUpdate: number } | null {
      const frame = shownFrame(service, clientId);
      return frame ? { thumbnail: thumbnailDataUrl(frame.imageBase64), lastUpdate: frame.committedAt } : null;
    },
    delete(clientId: string): void {
      service.clearClientThumbnailResidue(clientId, 'grid-entry-dropped');
    },
    clear(): void {
      for (const clientId of service.knownClientIds()) service.clearClientThumbnailResidue(clientId, 'grid-cleared');
    },
  };
}
