// The page's native-path WebRTC service and its parts.
export * from './timing';
export * from './switches';
export * from './cleanupPlans';
export * from './offerRequestRouting';
export * from './recoveryTimers';
export * from './laterParts';
export {
  assembleCollaborators,
  type CollaboratorAssembly,
  type OrvelCollaborators,
  type OrvelHost,
} from './collaborators';
export {
  OrvelWebRTCService,
  type OrvelWebRTCDeps,
  type PeerConnectionLike,
  type SignalingPort,
} from './orvelWebRTCService';
export * from './negotiation';
