// What the monitoring areas take from here: the receive evidence collector, the monitoring configuration and the
// room reports.
export * from './monitoringConfig';
export * from './pathFailureReporter';
export * from './roomRuntimeState';
export * from './teacherRecvEvidenceCollector';
