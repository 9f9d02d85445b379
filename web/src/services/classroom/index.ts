// The services the class flow relies on at its end and its edges: clean-up, termination classes, touch control.
export { ClassCleanupManager } from './classCleanupManager';
export { classifyTerminationReason } from './terminationClassification';
export { TouchControlService } from './touchControlService';
