// What the teacher's WebRTC service hands the monitoring service: the canonical merge its active-stream lists go
// through, and the answer to a tile whose picture of the current return never came (the student is asked to send
// again). Page thread.
import type { ActiveStreamRecord } from '../manager/activeStreams';
import type { MonitoringService } from '../monitoring/monitoringService';
import { canonicalizeActiveStreams } from '../monitoring/projectionStreamAdapter';

export const RECOLLECTION_LISTENER_ID = 'OrvelWebRTCService';

export interface MonitoringHooksHost {
  isTeacher(): boolean;
  // Asks the student for its thumbnails again, in the current mode.
  askStudentAgain(studentId: string): void;
  log: Pick<Console, 'info'>;
}

type HookedMonitoring = Pick<
  MonitoringService,
  'registerTeacherActiveSetCanonicalizer' | 'addSurveillanceReceiptRecollectionTimeoutListener'
>;

// The canonicaliser stays for the page's life: a student's lists pass unchanged.
export function registerActiveSetCanonicalizer(monitoring: HookedMonitoring, host: MonitoringHooksHost): void {
  monitoring.registerTeacherActiveSetCanonicalizer((list: ActiveStreamRecord[]) =>
    host.isTeacher() ? canonicalizeActiveStreams(list) : list,
  );
}

// Registered once per initialisation (the same id replaces the previous one); returns its removal.
export function listenForReceiptRecollection(monitoring: HookedMonitoring, host: MonitoringHooksHost): () => void {
  return monitoring.addSurveillanceReceiptRecollectionTimeoutListener(RECOLLECTION_LISTENER_ID, (event) => {
    if (!host.isTeacher()) return;
    host.log.info('[OrvelWebRTCService] Thumbnail of the current return asked again', {
      clientId: event.clientId,
      epoch: event.epoch,
      mode: event.mode,
    });
    host.askStudentAgain(event.clientId);
  });
}
