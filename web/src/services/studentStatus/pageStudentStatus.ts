// The page's one student-status service: device facts and the peer-to-peer status lane when the page runs inside the
// shell; reports and requests also travel through the classroom service.
import { SignalingClient } from '../../screenshare/signaling';
import { buildIceConfiguration } from '../../screenshare/peers/iceConfiguration';
import { OrvelAPI } from '../bridge/orvelApi';
import { isOrvel } from '../bridge/platform';
import { registerE2EHooks } from '../e2e/e2eHooks';
import { currentServiceEndpoints } from '../endpoints';
import { realTimers } from '../http/timers';
import { createSocketBridge } from '../socket/socketFactory';
import { StatusLane } from './statusLane';
import type { DeviceStatusPort } from './statusReports';
import { StudentStatusService } from './studentStatusService';

let instance: StudentStatusService | null = null;
let lane: StatusLane | null = null;

const shellDevice: DeviceStatusPort = {
  battery: () => OrvelAPI.deviceStatus.getBatteryStatus(),
  foregroundAppInfo: () => OrvelAPI.deviceStatus.getForegroundAppInfo(),
  runningApps: () => OrvelAPI.deviceStatus.getRunningApps(),
};

// The lane's records ride on a signalling client of its own over the page's one socket.
const newLane = () =>
  new StatusLane({
    timers: realTimers,
    serverUrl: () => `https://${new URL(currentServiceEndpoints().serviceUrl).host}`,
    createPeerConnection: () => new RTCPeerConnection(buildIceConfiguration() as RTCConfiguration),
    createSignaling: (serverUrl, clientId, callbacks) =>
      new SignalingClient(serverUrl, clientId, { ...callbacks }, createSocketBridge()),
    log: console,
  });

export function pageStudentStatus(): StudentStatusService {
  if (!instance) {
    lane = isOrvel() ? newLane() : null;
    instance = new StudentStatusService({
      timers: realTimers,
      device: isOrvel() ? shellDevice : null,
      lane,
      log: console,
    });
  }
  return instance;
}

// Whole-application tests read the statuses the host holds, as plain copies.
registerE2EHooks({
  studentStatus: {
    statuses: () => Object.fromEntries(instance?.getStatuses() ?? []),
    isReporting: () => instance?.isReporting() ?? false,
    lane: () => lane?.state() ?? {},
  },
});
