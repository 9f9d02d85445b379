// The services the class flow relies on at its end and its edges: clean-up, termination classes, touch control.
export {
  ClassCleanupManager,
  createClassCleanupManager,
  type ClassCleanup,
  type PreLeaveStop,
  type RunResult,
} from './classCleanupManager';
export {
  checkTerminationResidue,
  classifyTerminationReason,
  isTerminalClassification,
  TERMINATION_RESIDUE_RECHECK_MS,
  type TerminationClassification,
} from './terminationClassification';
export {
  createTouchControlService,
  DEFAULT_INPUT_BLOCKER_TEXTS,
  TouchControlService,
  type TouchControl,
  type TouchControlOptions,
} from './touchControlService';
