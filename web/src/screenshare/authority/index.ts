// The teacher's authority over each student's negotiations and the student's guard of a received teacher share.
export * from './negotiationAuthority';
export * from './renderSource';
