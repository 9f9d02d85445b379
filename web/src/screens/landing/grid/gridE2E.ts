// Whole-application tests read which student the grid last opened (a copy of the record's identity), through
// `window.__tovantaE2E.monitoringGrid`.
import { registerE2EHooks } from '../../../services/e2e/e2eHooks';
import type { ActiveStreamRecord } from '../../../screenshare/manager/activeStreams';

let lastOpen: { clientId: string; authoritativeSource: string | null } | null = null;

export function noteGridOpen(record: ActiveStreamRecord): void {
  lastOpen = {
    clientId: record.clientId,
    authoritativeSource: record.authoritativeSource ?? null,
  };
}

registerE2EHooks({ monitoringGrid: { lastOpen: () => (lastOpen ? { ...lastOpen } : null) } });
