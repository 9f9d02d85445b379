// The monitoring service's pictures as the receiver tiles read them: the committed thumbnail with its change
// subscription. During a return to the grid a tile keeps its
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
