// The teacher's share as both sides keep it, and the negotiation utilities shared by the WebRTC service and the
// signalling client.
//
// - ids.ts: the share's peer keys, contract and lane ids, and the teacher-share test of a negotiation.
// - negotiationMetadata.ts / sdp.ts: metadata with m-line digests (`buildNegotiationMetadata`, asynchronous),
//   `readNegotiationMetadata` for received messages.
// - validateAnswer.ts: `validateAnswer` against the outstanding offer.
// - signalingErrors.ts: `SignalingOfferSendError`, `summarizeSignalingFailure`, `redactSignalingMessage`.
// - shareStateMachine.ts / shareStores.ts: the per-participant share state and its stores.
// - presentationPresence.ts, pendingStopTracker.ts, negotiationRules.ts (admission, tuple, candidate routing).
// - shareStop.ts / projectionPublishing.ts: the stop sequence, the scope clean-up and the active-stream entries,
//   over host interfaces the WebRTC service fills.
export * from './ids';
export * from './sdp';
export * from './negotiationMetadata';
export * from './validateAnswer';
export * from './signalingErrors';
export * from './pendingStopTracker';
export * from './negotiationRules';
export * from './shareStores';
export * from './shareStateMachine';
export * from './presentationPresence';
export * from './shareStop';
export * from './projectionPublishing';
