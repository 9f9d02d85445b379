// What the grid reads and drives around it: the monitoring service, the students' thumbnail health, the session
// visibility manager, and the WebRTC service's recovery queue for the streams of a new page.
import type { ActiveStreamRecord } from '../../../screenshare/manager/activeStreams';
import type {
  CommittedFrame,
  LivePromotionGate,
  MonitoringService,
} from '../../../screenshare/monitoring/monitoringService';
import { getMonitoringService, pageThumbnailLiveness } from '../../../screenshare/monitoring/instance';
import type { SurveillanceVisibility, VisibilityEvent } from '../../../screenshare/visibility/visibilityTypes';
import { getSessionVisibilityManager } from '../../../screenshare/visibility/instance';
import { reportScreenShareDiag } from '../../../screenshare/monitoring/diagnostics';
import type { GridMonitoring } from './thumbnailCache';
import { enginePicturePainter, type PicturePainter } from './tilePicture';

export interface TileMonitoring extends GridMonitoring {
  getCommittedCurrentSurveillanceFrame(clientId: string): CommittedFrame | null;
  getFallbackCommittedSurveillanceFrame(clientId: string): CommittedFrame | null;
  getRetainedValidSnapshot(clientId: string): unknown;
  getThumbnailLivePromotionGate(clientId: string, receiptCorrelationId?: string | null): LivePromotionGate;
  getThumbnailPresentationPolicy: MonitoringService['getThumbnailPresentationPolicy'];
  reportThumbnailRenderState: MonitoringService['reportThumbnailRenderState'];
  getPendingSurveillanceResumeState(): { epoch: number; active: boolean };
  addThumbnailListener: MonitoringService['addThumbnailListener'];
}

export interface GridVisibility {
  getSurveillanceVisibility(id: string): SurveillanceVisibility;
  on(event: VisibilityEvent, listener: (payload: unknown) => void): () => void;
}

export interface GridServices {
  monitoring: TileMonitoring;
  health(clientId: string): { health: string; sinceMs: number | null };
  visibility: GridVisibility;
  /** Queues a stream of the newly shown page for recovery; null while the WebRTC service has no such queue. */
  enqueueRecovery: ((stream: ActiveStreamRecord) => void | Promise<unknown>) | null;
  /** Monitoring events of the grid (first picture drawn, no picture in time). */
  report: typeof reportScreenShareDiag;
  /** Decodes and draws the tiles' pictures. */
  painter: PicturePainter;
}

export const pageGridServices = (): GridServices => ({
  monitoring: getMonitoringService(),
  health: (clientId) => pageThumbnailLiveness.getHealth(clientId),
  visibility: getSessionVisibilityManager(),
  enqueueRecovery: null,
  report: reportScreenShareDiag,
  painter: enginePicturePainter,
});

const NO_GATE: LivePromotionGate = { allowed: true, decision: 'allow', reason: 'no-pending-epoch', epoch: 0 };

/** Services with no monitoring running and nothing to show: the grid draws cached pictures only. */
export const idleGridServices: GridServices = {
  monitoring: {
    isMonitoring: () => false,
    startMonitoring: () => undefined,
    updateCallbacks: () => false,
    shouldCommitThumbnailCacheEntry: () => true,
    getCommittedCurrentSurveillanceFrame: () => null,
    getFallbackCommittedSurveillanceFrame: () => null,
    getRetainedValidSnapshot: () => null,
    getThumbnailLivePromotionGate: () => NO_GATE,
    getThumbnailPresentationPolicy: (input) => ({
      imageSource: input.hasCachedImage && input.renderState !== 'waiting' ? 'current-cache' : 'none',
      showCachedImage: input.hasCachedImage,
      gate: NO_GATE,
    }),
    reportThumbnailRenderState: () => null,
    getPendingSurveillanceResumeState: () => ({ epoch: 0, active: false }),
    addThumbnailListener: () => () => undefined,
  },
  health: () => ({ health: 'healthy', sinceMs: null }),
  visibility: {
    getSurveillanceVisibility: (id) => ({
      clientId: id,
      sessionId: null,
      sessionIds: [],
      placeholderSessionId: null,
      runtimeSessionKey: null,
      canonicalizationState: 'placeholder',
      canonicalizationFailureReason: null,
      producerAlive: true,
      consumerBound: true,
      ownershipState: 'owned',
      authoritativeVisible: false,
      lastOwnerHeartbeat: null,
      lastThumbnailAt: null,
      restoreEpoch: null,
      restoreStartedAt: null,
      holdUntil: null,
      lastUpdate: 0,
    }),
    on: () => () => undefined,
  },
  enqueueRecovery: null,
  report: () => undefined,
  painter: enginePicturePainter,
};
