// Incoming and outgoing negotiation of the native-path service.
export * from './interop';
export * from './offerShaping';
