// The page's one student-status service: device facts and the peer-to-peer status lane (handed in from above the
// services) when the page runs inside the shell; reports and requests also travel through the classroom service.
import { OrvelAPI } from '../bridge/orvelApi';
import { isOrvel } from '../bridge/platform';
import { registerE2EHooks } from '../e2e/e2eHooks';
import { realTimers } from '../http/timers';
import type { DeviceStatusPort } from './statusReports';
import { StudentStatusService, type StatusLanePort } from './studentStatusService';

let instance: StudentStatusService | null = null;

const shellDevice: DeviceStatusPort = {
  battery: () => OrvelAPI.deviceStatus.getBatteryStatus(),
  foregroundAppInfo: () => OrvelAPI.deviceStatus.getForegroundAppInfo(),
  runningApps: () => OrvelAPI.deviceStatus.getRunningApps(),
};

/** The first call makes it; `makeLane` gives the peer-to-peer status lane, used only inside the shell. */
export function pageStudentStatus(makeLane?: () => StatusLanePort): StudentStatusService {
  if (!instance) {
    instance = new StudentStatusService({
      timers: realTimers,
      device: isOrvel() ? shellDevice : null,
      lane: isOrvel() && makeLane ? makeLane() : null,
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
  },
});
