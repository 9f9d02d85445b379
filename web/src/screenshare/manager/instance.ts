// The page's one `GlobalScreenShareManager`: wired to the native-path WebRTC service, the platform adapter (on the
// shell), the monitoring service's projection stream adapter, and registered with the state clean-up orchestrator.
// Page thread.
import { cleanupRegistry } from '../../services/contracts/cleanupOrchestrator';
import { committedProjectionStreams } from '../../services/contracts/registryNeighbours';
import { builtInEndpoints } from '../../services/endpoints';
import { realTimers } from '../../services/http/timers';
import { isOrvel } from '../../services/bridge';
import { OrvelWebRTCService } from '../orvel-webrtc/orvelWebRTCService';
import { GlobalScreenShareManager } from './globalScreenShareManager';
import { projectionStreamAdapter } from '../monitoring/instance';
import { getPageScreenShareAdapter, managerAdapterPort } from '../adapter';
import { getPresentationSource } from '../presentation/currentSource';

let instance: GlobalScreenShareManager | null = null;

/** The server URL handed to the service: the build setting when set, else the service host. */
export function managerServerUrl(): string {
  const configured = (import.meta.env.VORDA_APP_BACKEND_URL ?? '').trim();
  return configured || builtInEndpoints().serviceUrl;
}

export function getGlobalScreenShareManager(): GlobalScreenShareManager {
  if (instance) return instance;
  const service = OrvelWebRTCService.getInstance();
  instance = new GlobalScreenShareManager({
    service,
    adapter: isOrvel() ? managerAdapterPort(getPageScreenShareAdapter()) : null,
    projection: projectionStreamAdapter.port(),
    timers: realTimers,
    log: console,
    serverUrl: managerServerUrl(),
    // A presented student's stream ends with the share that carried it.
    presentationSource: () => {
      const source = getPresentationSource();
      return source ? { onShareStopped: () => source.onStopped() } : null;
    },
  });
  const manager = instance;
  service.onShareState((state) => manager.applyServiceShareState(state));
  // The students' streams the teacher receives are published to this manager.
  service.attachShareManager(manager);
  cleanupRegistry.register('GlobalScreenShareManager', instance, ['Storage']);
  // A list committed before the manager existed (a join's active streams) becomes its first list.
  const early = committedProjectionStreams();
  if (!projectionStreamAdapter.commitHeldStreams('manager-created') && early.length > 0)
    projectionStreamAdapter.commitActiveStreams(early, 'manager-created');
  return instance;
}
