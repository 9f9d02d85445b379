// The canonical ingress of a monitoring transition: which baseline, lane, contract and epoch the teacher's seed
// names. Pure.
import {
  buildBaselineDescriptor,
  normalizeBaseline,
  normalizeOptionalBaseline,
} from '../../receive-context/descriptor';
import type { ReceiveSeed } from '../../receive-context/envelope';

export interface TransitionIngress {
  context: string;
  descriptor: {
    useCase: string;
    currentBaseline: string | null;
    targetBaseline: string;
    baselineAuthorityKey: string;
    contractSessionId: string;
    activeLaneId: string;
    lineageId: string;
    epoch: number;
    expectedPhase: string;
    authorityOwnerId: string;
  };
}

export function selectCanonicalTransitionIngress(context: string, seed: ReceiveSeed): TransitionIngress {
  const built = buildBaselineDescriptor({
    root: { teacherId: seed.teacherId, lineageId: seed.lineageId, epoch: seed.epoch },
    targetBaseline: normalizeBaseline(seed.targetBaseline),
    currentBaseline: seed.currentBaseline === undefined ? undefined : normalizeOptionalBaseline(seed.currentBaseline),
    useCase: seed.useCase,
  });
  return {
    context,
    descriptor: {
      useCase: built.useCase,
      currentBaseline: built.currentBaseline,
      targetBaseline: built.targetBaseline,
      baselineAuthorityKey: built.baselineAuthorityKey,
      contractSessionId: built.contractSessionId,
      activeLaneId: built.activeLaneId,
      lineageId: built.lineageId,
      epoch: built.epoch,
      expectedPhase: built.expectedPhase,
      authorityOwnerId: built.authorityOwnerId,
    },
  };
}
