// Incoming and outgoing negotiation of the native-path service.
export * from './interop';
export * from './offerShaping';
export * from './ports';
export * from './teacherShareRequest';
export * from './incomingNegotiation';
