import { describe, expect, it } from 'vitest';
import { MembershipFloodGuard, MembershipRecoveryGate, busyBackoffMs } from './recoveryPolicy';

describe('busy back-off', () => {
  it.each([
    [0, 1000],
    [1, 2000],
    [2, 4000],
    [3, 8000],
    [6, 8000],
  ])('attempt %i stays within 500..%i ms', (attempt, high) => {
    expect(busyBackoffMs(null, attempt, 0)).toBe(500);
    expect(busyBackoffMs(undefined, attempt, 0.999999)).toBe(high);
  });

  it('uses the service hint as base and never drops under 1000', () => {
    expect(busyBackoffMs(3000, 0, 0)).toBe(1500);
    expect(busyBackoffMs(3000, 0, 0.999999)).toBe(3000);
    expect(busyBackoffMs(20, 0, 0)).toBe(500);
  });
});

describe('membership recovery gate', () => {
  it('coalesces within 10 s and refuses the fourth request after a join', () => {
    const gate = new MembershipRecoveryGate();
    expect(gate.request(0)).toBe('allowed');
    expect(gate.request(5_000)).toBe('coalesced');
    expect(gate.request(10_000)).toBe('allowed');
    expect(gate.request(20_000)).toBe('allowed');
    expect(gate.request(30_000)).toBe('exhausted');
    expect(gate.takeExhaustedLog()).toBe(true);
    expect(gate.takeExhaustedLog()).toBe(false);
    gate.reset();
    expect(gate.request(30_001)).toBe('allowed');
  });
});

describe('membership flood guard', () => {
  it('drops the sixth event of a client in 5 s and reports the count on the next logged one', () => {
    const guard = new MembershipFloodGuard();
    for (let i = 0; i < 5; i += 1) expect(guard.admit('student-1', i * 100)).toEqual({ suppressedSinceLast: 0 });
    expect(guard.admit('student-1', 600)).toBeNull();
    expect(guard.admit('student-1', 700)).toBeNull();
    expect(guard.admit('student-2', 800)).toEqual({ suppressedSinceLast: 0 });
    expect(guard.admit('student-1', 5_000)).toEqual({ suppressedSinceLast: 2 });
  });

  it('tracks at most 200 clients, forgetting the oldest', () => {
    const guard = new MembershipFloodGuard();
    for (let i = 0; i < 5; i += 1) guard.admit('first', 0);
    for (let i = 0; i < 200; i += 1) guard.admit(`c${i}`, 0);
    expect(guard.admit('first', 1)).toEqual({ suppressedSinceLast: 0 });
  });
});
