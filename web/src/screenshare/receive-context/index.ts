// Receive contexts: the teacher tells each student which shape its uplink must take, and the student's baseline
// lifecycle follows them.
export { BaselineLifecycleOrchestrator } from './baselineLifecycleOrchestrator';
export { ReceiveContextRuntime, type ReceiveContextSignaling } from './receiveContextRuntime';
