// The services the class flow relies on at its end and its edges: clean-up, termination classes, touch control.
export { ClassCleanupManager } from './classCleanupManager';
export { TouchControlService } from './touchControlService';
