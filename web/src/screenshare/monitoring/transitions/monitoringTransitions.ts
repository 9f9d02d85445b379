// The transition ingress selector: the monitoring screens' moves between the thumbnail grid, one student in focus
// (realtime video of that student) and the realtime grid. Each move primes the realtime authority intent, holds or
// releases the other students' thumbnails, runs the baseline switch barrier and sets the view; each answers the
// monitoring service's teacher authority snapshot. Steps are awaited one after the other on the page thread.
import type { ActiveStreamRecord } from '../../manager/activeStreams';
import type { Baseline } from '../../receive-context/descriptor';
import type { ReceiveSeed } from '../../receive-context/envelope';
import type { MonitoringService, MonitoringState } from '../monitoringService';
import { DC_THUMBNAIL_SOURCE } from '../streamFamilies';
import {
  runBaselineSwitchBarrier,
  type BarrierResult,
  type TransitionSeeds,
  type TransitionTransport,
} from './baselineBarrier';
import { selectCanonicalTransitionIngress } from './ingress';

const TAG = '[MonitoringTransitions]';
const FOCUSED = 'focused-realtime';
const GRID = 'realtime-grid';

export type TransitionMonitoring = Pick<
  MonitoringService,
  | 'primeRealtimeAuthorityIntent'
  | 'clearRealtimeAuthorityIntent'
  | 'getPendingRealtimeAuthorityIntent'
  | 'syncTeacherViewState'
  | 'getMonitoringState'
  | 'getTeacherAuthoritySnapshot'
  | 'prepareSurveillanceResumeDispatch'
  | 'prepareRealtimeOverride'
>;

export interface MonitoringTransitionsDeps {
  monitoring: TransitionMonitoring;
  transport: TransitionTransport;
  seeds: TransitionSeeds;
  // The direct targets of the class (students the teacher receives from).
  directTargets(): string[];
  // Mobile receivers get the realtime mode over their data channel.
  isMobileStudent(studentId: string): boolean;
  log: Pick<Console, 'info' | 'warn'>;
}

type Snapshot = ReturnType<MonitoringService['getTeacherAuthoritySnapshot']>;

export class MonitoringTransitions {
  constructor(private readonly deps: MonitoringTransitionsDeps) {}

  selectCanonicalTransitionIngress(context: string, seed: ReceiveSeed) {
    return selectCanonicalTransitionIngress(context, seed);
  }

  private snapshot(context: string): Snapshot {
    return this.deps.monitoring.getTeacherAuthoritySnapshot(context);
  }

  /** The screen's view state handed in as it is; a surveillance resume is dispatched when asked for. */
  syncMonitoringSnapshot(input: {
    context: string;
    state: Partial<MonitoringState>;
    dispatchSurveillanceResume?: boolean;
  }): Snapshot {
    this.deps.monitoring.syncTeacherViewState({ state: input.state, context: input.context });
    if (input.dispatchSurveillanceResume) {
      const ids = (input.state.activeStreams ?? this.deps.monitoring.getMonitoringState().activeStreams).map(
        (entry) => entry.clientId,
      );
      this.dispatchSurveillanceResume(input.context, ids);
    }
    return this.snapshot(input.context);
  }

  prepareBaselineSwitchBarrier(input: {
    context: string;
    targetBaseline: Baseline;
    studentIds: string[];
  }): Promise<BarrierResult> {
    return runBaselineSwitchBarrier(this.deps.transport, this.deps.seeds, input);
  }

  private hold(hold: boolean, focusedClientId: string | null, source: string): void {
    this.deps.transport.setSiblingThumbnailEmitHold({ hold, focusedClientId, source });
  }

  async enterFocusedRealtime(input: {
    context: string;
    stream: ActiveStreamRecord;
    activeStreams: ActiveStreamRecord[];
  }): Promise<Snapshot> {
    const { monitoring } = this.deps;
    const { context, stream } = input;
    const id = stream.clientId;
    monitoring.primeRealtimeAuthorityIntent({ kind: FOCUSED, context, targetClientIds: [id] });
    // The grid's surveillance authority is released once the focused video is confirmed.
    monitoring.prepareRealtimeOverride({ mode: 'realtime', context, focusedStudentIds: [id] });
    const primed = monitoring.getPendingRealtimeAuthorityIntent();
    monitoring.syncTeacherViewState({ state: { isMonitoring: true, isRealtimeMode: false }, context });
    this.hold(true, id, context);
    try {
      await this.prepareBaselineSwitchBarrier({ context, targetBaseline: 'video', studentIds: [id] });
    } catch (error) {
      this.hold(false, null, `${context}:barrier-failed`);
      throw error;
    }
    const intent = monitoring.getPendingRealtimeAuthorityIntent();
    const stillOurs =
      intent !== null &&
      primed !== null &&
      intent.kind === FOCUSED &&
      intent.primedAt === primed.primedAt &&
      intent.targetClientIds[0] === id;
    if (!stillOurs) {
      this.deps.log.info(`${TAG} Focused realtime superseded during the barrier`, { clientId: id, intent });
      if (intent && intent.kind !== FOCUSED) {
        this.hold(false, null, `${context}:superseded`);
        return this.snapshot(context);
      }
      if (!intent) {
        return this.returnFromFocusedRealtime({
          context: `${context}:cancelled`,
          activeStreams: input.activeStreams,
          selectedStream: stream,
        });
      }
      return this.snapshot(context);
    }
    const live =
      input.activeStreams.find(
        (entry) =>
          entry.clientId === id &&
          typeof entry.sessionId === 'string' &&
          entry.authoritativeSource !== DC_THUMBNAIL_SOURCE,
      ) ?? stream;
    monitoring.syncTeacherViewState({
      state: { isMonitoring: false, isRealtimeMode: true, selectedStream: live },
      context,
    });
    if (this.deps.isMobileStudent(id))
      this.deps.transport.requestQualityControl(id, 'realtime', { authoritySource: 'authoritative' });
    return this.snapshot(context);
  }

  async returnFromFocusedRealtime(input: {
    context: string;
    activeStreams: ActiveStreamRecord[];
    selectedStream: ActiveStreamRecord | null;
  }): Promise<Snapshot> {
    const selected = input.selectedStream?.clientId ?? null;
    const others = this.targetsOr(input.activeStreams).filter((id) => id !== selected);
    return this.backToSurveillance(input.context, input.activeStreams, selected ? [selected, ...others] : others);
  }

  async startRealtimeGrid(input: {
    context: string;
    activeStreams: ActiveStreamRecord[];
    p2pStudentIds?: string[];
  }): Promise<Snapshot> {
    const { monitoring } = this.deps;
    const { context } = input;
    const ids = input.activeStreams.map((entry) => entry.clientId);
    monitoring.primeRealtimeAuthorityIntent({ kind: GRID, context, targetClientIds: ids });
    monitoring.prepareRealtimeOverride({ mode: 'realtime', context, focusedStudentIds: ids });
    monitoring.syncTeacherViewState({ state: { isMonitoring: true, isRealtimeMode: false }, context });
    await this.prepareBaselineSwitchBarrier({ context, targetBaseline: 'video', studentIds: ids });
    monitoring.syncTeacherViewState({ state: { isMonitoring: true, isRealtimeMode: true }, context });
    this.deps.transport.requestQualityControlForAll('count:1', { authoritySource: 'authoritative' });
    return this.snapshot(context);
  }

  async stopRealtimeGrid(input: {
    context: string;
    activeStreams: ActiveStreamRecord[];
    p2pStudentIds?: string[];
  }): Promise<Snapshot> {
    // The grid's students (its realtime list may already be gone from the active streams) and every active stream.
    const ids = [...new Set([...(input.p2pStudentIds ?? []), ...input.activeStreams.map((entry) => entry.clientId)])];
    return this.backToSurveillance(input.context, input.activeStreams, ids);
  }

  // Realtime ends for `ids`: the return opens, the "dc-only" barrier runs and the thumbnails resume in its epoch.
  private async backToSurveillance(context: string, activeStreams: ActiveStreamRecord[], ids: string[]) {
    const { monitoring } = this.deps;
    monitoring.clearRealtimeAuthorityIntent();
    // Back to thumbnails: a release still waiting for the realtime confirmation is cancelled.
    monitoring.prepareRealtimeOverride({ mode: 'surveillance', context });
    monitoring.syncTeacherViewState({ transition: 'realtime-to-surveillance', state: { activeStreams }, context });
    this.hold(false, null, `${context}:before-barrier`);
    try {
      const barrier = await this.prepareBaselineSwitchBarrier({ context, targetBaseline: 'dc-only', studentIds: ids });
      this.dispatchSurveillanceResume(context, ids, barrier.committedSeed);
    } finally {
      this.hold(false, null, `${context}:after-barrier`);
    }
    return this.snapshot(context);
  }

  private targetsOr(activeStreams: ActiveStreamRecord[]): string[] {
    const targets = this.deps.directTargets();
    return targets.length > 0 ? targets : activeStreams.map((entry) => entry.clientId);
  }

  // The students resume their thumbnails in the return's epoch, as quality requests per student.
  private dispatchSurveillanceResume(context: string, ids: string[], seed?: ReceiveSeed): void {
    const resume = this.deps.monitoring.prepareSurveillanceResumeDispatch({ context, targetClientIds: ids });
    const mode = resume.mode ?? 'surveillance';
    this.deps.log.info(`${TAG} Surveillance resume dispatched`, {
      context,
      epoch: resume.epoch,
      mode,
      students: resume.targetClientIds,
      lineageId: seed?.lineageId ?? null,
    });
    for (const id of resume.targetClientIds) {
      this.deps.transport.requestQualityControl(id, mode, {
        authoritySource: 'authoritative',
        expectsSurveillanceResume: true,
        forceResume: true,
        surveillanceResumeEpoch: resume.epoch,
        bypassGuards: true,
      });
    }
  }
}
