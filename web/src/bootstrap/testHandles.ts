// The handles whole-application tests reach through the page's test hooks. They pull in screen sharing, file
// transfer and shared UI, so the page loads this module only when the hooks are switched on.
import { registerE2EHooks } from '../services/e2e/e2eHooks';
import { ClassCleanupManager, TouchControlService } from '../services/classroom';
import { fileTransportE2EHandle } from '../services/fileTransfer/transport/e2eHandle';
import { fileTransferE2EHandle } from '../services/fileTransfer/send/e2eHandle';
import { getConnectionManager } from '../services/socket/connectionManager';
import { ServiceManager } from '../services/registry/serviceManager';
import { nativeBroadcastE2EHandle } from '../screenshare/native-broadcast/e2eHandle';
import { orvelWebRTCE2EHandle } from '../screenshare/orvel-webrtc/e2eHandle';
import { OrvelWebRTCService } from '../screenshare/orvel-webrtc';
import { lanesE2EHandle } from '../screenshare/lanes/e2eHandle';
import { studentShareE2EHandle } from '../screenshare/adapter/e2eHandle';
import { getGlobalScreenShareManager } from '../screenshare/manager/instance';
import '../ui/receivers/e2eHandle';
import '../ui/collections/e2eHandle';

registerE2EHooks({
  TouchControlService,
  ClassCleanupManager,
  nativeBroadcast: nativeBroadcastE2EHandle,
  orvelWebRTC: orvelWebRTCE2EHandle,
  fileTransport: fileTransportE2EHandle,
  fileTransfer: fileTransferE2EHandle,
  lanes: lanesE2EHandle,
  studentShare: studentShareE2EHandle,
  // The teacher's share as a whole-application test drives it: the socket, the registry and the WebRTC service.
  teacherShare: { getConnectionManager, ServiceManager, OrvelWebRTCService },
  // The page's one screen-share manager, for the share's start, stop and stream list across two instances.
  screenShareManager: getGlobalScreenShareManager,
});
