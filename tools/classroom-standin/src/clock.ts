// Time as the stand-in sees it. Tests hand in a clock they move themselves; token expiry, leases and the MFA
// check window all read it.
export interface Clock {
  now(): number; // milliseconds since the epoch
}

export const systemClock: Clock = { now: () => Date.now() };
