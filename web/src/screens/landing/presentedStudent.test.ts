import { describe, expect, it } from 'vitest';
import { presentedIs, type CurrentPresentation } from './studentActions';

const presenting = (patch: Partial<CurrentPresentation>): CurrentPresentation => ({
  active: true,
  sessionId: 'recv-s1',
  presenterName: null,
  ...patch,
});

describe('the presented student', () => {
  // The stream records the grid holds may carry another session than the one the presentation published: a named
  // student decides; the session only where no student is named.
  it.each([
    ['the named student, whatever its stream session', presenting({ studentId: 's1' }), 's1', undefined, true],
    ['another student than the named one', presenting({ studentId: 's1' }), 's2', 'recv-s1', false],
    ['unnamed, by the stream session', presenting({}), 's1', 'recv-s1', true],
    ['unnamed, another session', presenting({}), 's1', 'recv-s2', false],
    ['no presentation running', presenting({ active: false, studentId: 's1' }), 's1', 'recv-s1', false],
    ['no presentation at all', null, 's1', 'recv-s1', false],
  ] as const)('%s', (_what, presentation, studentId, session, expected) => {
    expect(presentedIs(presentation, studentId, session)).toBe(expected);
  });
});
