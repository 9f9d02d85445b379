// The in-class screen and what other areas take from it: the expel send that the waiting room may share.
export { LandingScreen, type LandingScreenProps } from './LandingScreen';
export type { LandingDeps } from './landingDeps';
export type { LandingSeams, LocalBlocker } from './landingSeams';
export {
  EXPEL_REASON,
  EXPEL_SEND_LIMIT_MS,
  sendExpelKicks,
  studentIdsOf,
  type ExpelSendOutcome,
  type ExpelTransport,
} from './expelStudents';
