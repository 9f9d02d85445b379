// The classroom service stand-in: `startStandin` runs it in-process for tests; cli.ts runs it as a program.
export { startStandin, APPLICATION_ORIGINS, type Standin, type StandinControl, type StandinOptions } from './server.js';
export { systemClock, type Clock } from './clock.js';
export type { InjectedFailure, IngestMode, TokenShape } from './control.js';
export { RUNNING_VERSION, type ReleaseOffer } from './releases.js';
export {
  DEMO_SCHOOL,
  DEMO_TEACHER_EMAIL,
  DEMO_TEACHER_PASSWORD,
  TEACHER_PASSWORD_VARIABLE,
  TEST_SCHOOL,
} from './seed.js';
export { MsgType } from './msgTypes.js';
export { SENDER_FIELDS, SERVICE_PUSHES, relayRoleOf } from './relayRules.js';
export { totp } from './totp.js';
