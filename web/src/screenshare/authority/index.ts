// The teacher's authority over each student's share negotiation.
export * from './teacherShareSessionAuthority';
export * from './renderSource';
