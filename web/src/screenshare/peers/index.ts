// The shared vocabulary of the page's WebRTC services: ICE configuration, peer keys and media lanes, teardown
// reasons and their policies, the forced re-offer cool-down, negotiation counters, the teacher-share offer-request
// gate and the explicit clean-up gate.
export * from './iceConfiguration';
export * from './peerKeys';
export * from './mediaLanePeerMap';
export * from './teardownReasons';
export * from './negotiationCounters';
export * from './forcedReofferCooldown';
export * from './teacherShareOfferRequestGate';
export * from './explicitCleanupGate';
