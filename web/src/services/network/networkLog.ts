// How the network services write their events: through the monitoring facade, or into a test's record.
import { monitoringLogger } from '../monitoring/monitoringLogger';
import type { Severity } from '../monitoring/catalogue';
import type { MonitoringEventInput } from '../monitoring/monitoringLogger';

export type EventLog = (severity: Severity, event: MonitoringEventInput) => void;

export const pageEventLog: EventLog = (severity, event) => void monitoringLogger.log(severity, event);
