// The teacher's native broadcast reads each student's baseline through this contract: the negotiation authority's
// committed baseline (else the receive context dispatched to the student) and the lifecycle orchestrator's state of
// that student; its lifecycle signals become lifecycle transitions. Single page thread.
import type { OrvelTeacherNegotiationAuthorityFacade } from '../authority/negotiationAuthority';
import type { BaselineContract, BaselineDescriptor, LifecycleSnapshot } from '../native-broadcast/host';
import { buildBaselineDescriptor } from '../receive-context/descriptor';
import { LIFECYCLE_TAG, planBaselineCommand, type LifecycleCommands } from './lifecycleCommands';

export interface BaselineContractDeps {
  facade: Pick<
    OrvelTeacherNegotiationAuthorityFacade,
    'getBaselineContract' | 'getBaselineAuthority' | 'readAuthoritativeBaselineAuthority'
  >;
  commands: LifecycleCommands;
  // The teacher this page is, when it is one.
  teacherId(): string | null;
  log: Pick<Console, 'info' | 'warn'>;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function createBaselineContract(deps: BaselineContractDeps): BaselineContract {
  const { facade, commands, log } = deps;
  const orchestrator = commands.orchestrator;

  const getBaseline = (studentId: string): BaselineDescriptor | null => {
    const baseline = facade.getBaselineContract(studentId);
    if (!baseline) return null;
    return {
      lineageId: baseline.lineageId,
      epoch: baseline.epoch,
      expectedOfferShape: baseline.expectedOfferShape,
      useCase: baseline.useCase ?? null,
    };
  };

  // Syncs the student's lifecycle to a baseline; false when the baseline names no whole authority.
  const sync = (studentId: string, baseline: BaselineDescriptor): boolean => {
    const owner = facade.getBaselineAuthority(studentId)?.authorityOwnerId ?? deps.teacherId();
    const shape = baseline.expectedOfferShape;
    if (
      !owner ||
      !baseline.lineageId ||
      typeof baseline.epoch !== 'number' ||
      (shape !== 'dc-only' && shape !== 'video')
    ) {
      return false;
    }
    const descriptor = buildBaselineDescriptor({
      root: { teacherId: owner, lineageId: baseline.lineageId, epoch: baseline.epoch },
      targetBaseline: shape,
      previous: orchestrator.getBaselineDescriptor(studentId),
      useCase: baseline.useCase ?? undefined,
    });
    try {
      orchestrator.syncBaseline(studentId, shape, { descriptor, source: 'native_broadcast_baseline_sync' });
      return true;
    } catch (error) {
      log.warn(`${LIFECYCLE_TAG} Lifecycle baseline sync refused`, { studentId, error: errorText(error) });
      return false;
    }
  };

  return {
    getBaseline,
    getLifecycleSnapshot: (studentId: string): LifecycleSnapshot | null => {
      const descriptor = commands.descriptorOf(studentId);
      if (!descriptor) return null;
      const snapshot = orchestrator.getSnapshot(studentId);
      const transitionActive = orchestrator.isTransitionActive(studentId);
      const held = facade.readAuthoritativeBaselineAuthority(studentId, deps.teacherId());
      return {
        lineageId: descriptor.lineageId,
        epoch: descriptor.epoch,
        expectedOfferShape: descriptor.expectedOfferShape,
        useCase: snapshot.useCase ?? descriptor.useCase,
        route: snapshot.route ?? descriptor.route,
        transitionActive,
        sameFenceTransition: transitionActive && held?.authorityKey === descriptor.baselineAuthorityKey,
      };
    },
    syncLifecycleBaseline: (studentId, baseline) => void sync(studentId, baseline),
    hasActiveTransition: (studentId) => orchestrator.isTransitionActive(studentId),
    enqueueLifecycleSignal: (studentId, signal, reason) => {
      if (!orchestrator.isBaselineCommitted(studentId)) {
        const baseline = getBaseline(studentId);
        if (!baseline || !sync(studentId, baseline)) {
          log.info(`${LIFECYCLE_TAG} Lifecycle signal without a baseline dropped`, { studentId, signal, reason });
          return;
        }
      }
      // The planner names the transition the signal asks for under the student's baseline.
      const plan = planBaselineCommand(getBaseline(studentId), signal, false);
      if (plan.kind === 'skip') {
        log.info(`${LIFECYCLE_TAG} Lifecycle signal skipped`, { studentId, signal, reason: plan.reason });
        return;
      }
      const useCase = plan.kind === 'run-surveillance-startup' ? 'initial-attach' : plan.useCase;
      commands.enqueueAndStart(studentId, useCase, reason, { trigger: reason, aliasKind: signal, plan: plan.kind });
    },
  };
}
