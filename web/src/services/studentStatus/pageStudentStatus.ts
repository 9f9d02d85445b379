// The page's one student-status service: device facts from the shell when the page runs inside it, the status lane
// not yet (reports and requests travel through the classroom service alone).
import { OrvelAPI } from '../bridge/orvelApi';
import { isOrvel } from '../bridge/platform';
import { registerE2EHooks } from '../e2e/e2eHooks';
import { realTimers } from '../http/timers';
import type { DeviceStatusPort } from './statusReports';
import { StudentStatusService } from './studentStatusService';

let instance: StudentStatusService | null = null;

const shellDevice: DeviceStatusPort = {
  battery: () => OrvelAPI.deviceStatus.getBatteryStatus(),
  foregroundAppInfo: () => OrvelAPI.deviceStatus.getForegroundAppInfo(),
  runningApps: () => OrvelAPI.deviceStatus.getRunningApps(),
};

export function pageStudentStatus(): StudentStatusService {
  instance ??= new StudentStatusService({
    timers: realTimers,
    device: isOrvel() ? shellDevice : null,
    // The peer-to-peer status lane is not part of this page yet.
    lane: null,
    log: console,
  });
  return instance;
}

// Whole-application tests read the statuses the host holds, as plain copies.
registerE2EHooks({
  studentStatus: {
    statuses: () => Object.fromEntries(instance?.getStatuses() ?? []),
    isReporting: () => instance?.isReporting() ?? false,
  },
});
