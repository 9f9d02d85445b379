import { describe, expect, it } from 'vitest';
import type { ActiveStreamRecord } from '../../../screenshare/manager/activeStreams';
import { knownActiveStreams } from './monitoringSeams';

const entry = (clientId: string, sessionId: string) => ({ clientId, sessionId }) as ActiveStreamRecord;

describe('the streams the monitoring modes know', () => {
  it.each([
    // In full view the projection lists nobody; the focused student's realtime entry is the manager's.
    ['the manager fills in for an empty projection', [], [entry('a', 'recv-rt-a')], ['recv-rt-a']],
    [
      'the projection wins for a student both list',
      [entry('a', 'thumb-a')],
      [entry('a', 'recv-rt-a'), entry('b', 'recv-rt-b')],
      ['thumb-a', 'recv-rt-b'],
    ],
  ])('%s', (_name, projected, managed, sessions) => {
    expect(knownActiveStreams(projected, managed).map((e) => e.sessionId)).toEqual(sessions);
  });
});
