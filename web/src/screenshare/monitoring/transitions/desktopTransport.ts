// The transition transport on the desktop: receive contexts through the WebRTC service's per-student dispatch and
// its acknowledgement wait, the realtime readiness from the student's realtime receive path, the sibling thumbnail
// emission hold over the lanes and the quality requests of the service's quality control. Page thread.
import type { Baseline } from '../../receive-context/descriptor';
import type { ReceiveSeed } from '../../receive-context/envelope';
import type { BarrierDispatch, TransitionSeeds, TransitionTransport } from './baselineBarrier';

export interface DesktopTransitionPort {
  dispatch(
    studentId: string,
    source: string,
    seed: ReceiveSeed,
  ): { status: string; requestId: string | null; lineageId: string | null; epoch: number | null };
  waitForAck(
    studentId: string,
    identity: { requestId?: string; lineageId?: string; epoch?: number; timeoutMs: number },
  ): Promise<unknown>;
  // The student the dispatch lets through as the teacher's realtime focus (null: none).
  setRealtimeFocus(studentId: string | null): void;
  realtimeReady(studentId: string): boolean;
  syncSiblingHold(hold: boolean, focusedClientId: string | null, source: string): void;
  requestQualityControl(studentId: string, mode: string, options: Record<string, unknown>): boolean;
  requestQualityControlForAll(mode: string, options: Record<string, unknown>): void;
  seeds: {
    prepareBaseline(target: Baseline, reason: string): ReceiveSeed | null;
    commitAfterBarrier(seed: ReceiveSeed): ReceiveSeed;
  };
}

export function createDesktopTransitionTransport(port: DesktopTransitionPort): TransitionTransport {
  return {
    dispatchTeacherReceiveContextForStudent: (studentId, context, { seed }): BarrierDispatch => {
      if (seed.targetBaseline === 'video') port.setRealtimeFocus(studentId);
      else port.setRealtimeFocus(null);
      return { studentId, ...port.dispatch(studentId, context, seed) };
    },
    waitForTeacherReceiveContextAck: async (dispatch, timeoutMs) =>
      (await port.waitForAck(dispatch.studentId, {
        requestId: dispatch.requestId ?? undefined,
        lineageId: dispatch.lineageId ?? undefined,
        epoch: dispatch.epoch ?? undefined,
        timeoutMs,
      })) !== null,
    // The student starts its realtime uplink once it committed the video context; the barrier does not wait for
    // the first frame, it only reports who already has a realtime path.
    evaluateRealtimeBaselineReadiness: (ids) => ({
      ready: ids.filter((id) => port.realtimeReady(id)),
      blocked: ids.filter((id) => !port.realtimeReady(id)),
    }),
    setSiblingThumbnailEmitHold: ({ hold, focusedClientId, source }) =>
      port.syncSiblingHold(hold, focusedClientId, source),
    requestQualityControl: (id, mode, options) => port.requestQualityControl(id, mode, options),
    requestQualityControlForAll: (mode, options) => port.requestQualityControlForAll(mode, options),
  };
}

export function desktopTransitionSeeds(port: DesktopTransitionPort): TransitionSeeds {
  return {
    prepare: (target, reason) => port.seeds.prepareBaseline(target, reason),
    forDispatchAfterBarrier: (prepared) => port.seeds.commitAfterBarrier(prepared),
  };
}
