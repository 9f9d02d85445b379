// What whole-application tests reach of the page's WebRTC service through the page's test hooks: the service once
// the room service made it, and the registry and connection manager a test signs a room in through.
import { ServiceManager } from '../../services/registry/serviceManager';
import { getConnectionManager } from '../../services/socket/connectionManager';
import { OrvelWebRTCService } from './orvelWebRTCService';

export const orvelWebRTCE2EHandle = {
  service: () => OrvelWebRTCService.existingInstance(),
  serviceManager: () => ServiceManager.getInstance(),
  connectionManager: getConnectionManager,
};
