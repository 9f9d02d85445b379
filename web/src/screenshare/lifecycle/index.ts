// How a student's path moves between thumbnails and realtime: the transition coordinator of its attempts and the
// executors of its baseline lifecycle, as the native-path WebRTC service owns them once each.
import type { OrvelTeacherNegotiationAuthorityFacade } from '../authority/negotiationAuthority';
import type { BaselineLifecycleOrchestrator } from '../receive-context/baselineLifecycleOrchestrator';
import { asUseCase } from '../receive-context/descriptor';
import { LIFECYCLE_TAG, LifecycleCommands } from './lifecycleCommands';
import { ReverseRequestOfferOrchestrator, type LifecycleDescriptor } from './reverseRequestOffer';
import { StudentPrimaryTransitionCoordinator } from './studentPrimaryTransitionCoordinator';
import { SurveillanceRestoreExecutor, SurveillanceStartupOrchestrator } from './surveillanceExecutors';
import { VideoBaselineExecutor } from './videoExecutor';

export { createBaselineContract } from './baselineContract';
export { StudentPrimaryTransitionCoordinator } from './studentPrimaryTransitionCoordinator';

export interface LifecycleExecutors {
  commands: LifecycleCommands;
  startup: SurveillanceStartupOrchestrator;
  restore: SurveillanceRestoreExecutor;
  reverseRequestOffer: ReverseRequestOfferOrchestrator;
  video: VideoBaselineExecutor;
}

export interface LifecycleExecutorDeps {
  orchestrator: BaselineLifecycleOrchestrator;
  coordinator: StudentPrimaryTransitionCoordinator;
  facade: OrvelTeacherNegotiationAuthorityFacade;
  platform: string;
  log: Pick<Console, 'info' | 'warn'>;
}

const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : undefined);

// The lifecycle descriptor a negotiation's metadata carries, if it carries a whole one.
function descriptorOfMetadata(metadata: Record<string, unknown> | null): LifecycleDescriptor | null {
  if (!metadata) return null;
  const lineageId = text(metadata.lineageId);
  const epoch = typeof metadata.epoch === 'number' ? metadata.epoch : undefined;
  const useCase = asUseCase(metadata.useCase);
  if (!lineageId || epoch === undefined || !useCase) return null;
  return {
    useCase,
    lineageId,
    epoch,
    authorityOwnerId: text(metadata.authorityOwnerId),
    baselineAuthorityKey: text(metadata.baselineAuthorityKey),
    contractSessionId: text(metadata.contractSessionId),
  };
}

export function createLifecycleExecutors(deps: LifecycleExecutorDeps): LifecycleExecutors {
  const { orchestrator, coordinator, facade, log } = deps;
  const commands = new LifecycleCommands(orchestrator, log);
  const startup = new SurveillanceStartupOrchestrator(commands, log);
  const restore = new SurveillanceRestoreExecutor(commands, log);
  const video = new VideoBaselineExecutor(commands, coordinator, log);
  const reverseRequestOffer = new ReverseRequestOfferOrchestrator({
    platform: deps.platform,
    readDescriptor: descriptorOfMetadata,
    // A descriptor read from metadata holds only while it names the subject's committed authority.
    validateDescriptor: (subject, descriptor) => {
      const committed = orchestrator.getBaselineDescriptor(subject);
      return (
        !!committed &&
        committed.lineageId === descriptor.lineageId &&
        committed.epoch === descriptor.epoch &&
        (!descriptor.baselineAuthorityKey || descriptor.baselineAuthorityKey === committed.baselineAuthorityKey)
      );
    },
    requireDescriptor: (subject, reason) =>
      log.info(`${LIFECYCLE_TAG} Lifecycle descriptor required`, { subject, reason }),
    resolveRouterVerdict: (request, descriptor) => {
      try {
        const metadata: Record<string, unknown> = { ...request.metadata, contract: request.contract };
        if (descriptor) {
          for (const field of ['lineageId', 'baselineAuthorityKey', 'contractSessionId', 'useCase'] as const) {
            if (descriptor[field] !== undefined) metadata[field] = descriptor[field];
          }
        }
        // A restore is aligned when its descriptor names the authority the teacher holds for the student.
        const participantId = request.peerId ?? request.teacherId;
        const held = facade.readAuthoritativeBaselineAuthority(participantId);
        const aligned =
          !!descriptor &&
          !!held &&
          descriptor.lineageId === held.baseline.lineageId &&
          descriptor.epoch === held.baseline.epoch &&
          (!descriptor.baselineAuthorityKey || descriptor.baselineAuthorityKey === held.authorityKey);
        return facade.resolveContractVerdict({
          participantId,
          metadata: metadata as Parameters<typeof facade.resolveContractVerdict>[0]['metadata'],
          verdictInput: { restoreBaselineAligned: aligned },
        });
      } catch {
        return null;
      }
    },
    // Execution authority: the subject's lifecycle runs under the same lineage and epoch.
    hasExecutionAuthority: ({ subject, lineageId, epoch }) => {
      const committed = orchestrator.getBaselineDescriptor(subject);
      return !!committed && committed.lineageId === lineageId && committed.epoch === epoch;
    },
    observeRestoreTrigger: (input) => restore.observeReverseRequestOfferTrigger(input),
    log,
  });
  return { commands, startup, restore, reverseRequestOffer, video };
}
