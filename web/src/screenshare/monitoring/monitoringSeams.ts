// What the monitoring service reaches beyond its own tables: the session visibility manager, the room's authority
// (host and committed baseline), and its own receive-context seeds, restore latch and thumbnail liveness. Page
// thread.
import type { ActiveStreamRecord } from '../manager/activeStreams';

/** The session visibility manager of the teacher's grid. */
export interface SessionVisibilityPort {
  // A fresh thumbnail of the student (and its runtime session key) asks for an immediate re-plan.
  canonicalizeNow(reason: string, receipt: { clientId: string; runtimeSessionKey: string | null }): void;
  setActiveStreams(list: ActiveStreamRecord[]): void;
  noteSurveillanceReturnStart(info: { epoch: number; reason: string | null }): void;
}

export const noSessionVisibility: SessionVisibilityPort = {
  canonicalizeNow: () => undefined,
  setActiveStreams: () => undefined,
  noteSurveillanceReturnStart: () => undefined,
};

/** Whether this client is the host of the room and its class runs. */
export interface MonitoringAuthorityPort {
  hostInRunningClass(): boolean;
}

export const noMonitoringAuthority: MonitoringAuthorityPort = { hostInRunningClass: () => false };

/**
 * The teacher receive-context seeds, the surveillance restore latch and the thumbnail liveness tracker; the page
 * fills these in (monitoring/instance.ts), a service built without them does nothing here.
 */
export interface ReceiveContextSeams {
  prepareSeed(reason: string): void;
  invalidateSeed(reason: string): void;
  openRestoreLatch(info: { epoch: number; mode: string | null }): void;
  noteFreshnessRestored(info: { clientId: string; epoch: number }): void;
  dropRestoreLatch(reason: string): void;
  noteLivenessSample(info: { clientId: string; at: number; fresh: boolean }): void;
  forgetLiveness(clientId: string | null): void;
}

export const noReceiveContextSeams: ReceiveContextSeams = {
  prepareSeed: () => undefined,
  invalidateSeed: () => undefined,
  openRestoreLatch: () => undefined,
  noteFreshnessRestored: () => undefined,
  dropRestoreLatch: () => undefined,
  noteLivenessSample: () => undefined,
  forgetLiveness: () => undefined,
};
