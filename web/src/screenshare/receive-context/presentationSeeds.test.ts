// The presentation seed of a student: it wins while the presentation runs; afterwards it answers only a caller of the
// same owner and shape that is not newer, and a newer caller drops it.
import { expect, it } from 'vitest';
import type { ReceiveSeed } from './envelope';
import { PresentationReceiveSeeds } from './presentationSeeds';

const held: ReceiveSeed = { teacherId: 'teacher-1', lineageId: 'present-1', epoch: 4, targetBaseline: 'video' };

it.each([
  ['no caller seed', null, true, false],
  ['the same owner, an older epoch, the same shape', { ...held, epoch: 3 }, true, false],
  ['the same owner and epoch, another shape', { ...held, targetBaseline: 'dc-only' }, false, false],
  ['another owner', { ...held, teacherId: 'teacher-2', epoch: 1 }, false, false],
  ['the same owner, a newer epoch', { ...held, epoch: 5 }, false, true],
] as const)('after the presentation, a read with %s', (_, caller, answers, dropped) => {
  const seeds = new PresentationReceiveSeeds();
  seeds.hold('student-a', held);
  // While active the held seed answers whatever the caller holds.
  expect(seeds.read('student-a', { ...held, epoch: 99 })).toBe(held);
  expect(seeds.isPresentedRealtime('student-a')).toBe(true);
  seeds.deactivate('student-a');
  expect(seeds.isPresentedRealtime('student-a')).toBe(false);
  expect(seeds.read('student-a', caller)).toBe(caller && answers ? held : null);
  // A dropped seed is gone even for an older caller.
  expect(seeds.read('student-a', { ...held, epoch: 1 })).toBe(dropped ? null : held);
});
