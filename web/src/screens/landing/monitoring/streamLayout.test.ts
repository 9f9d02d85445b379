import { describe, expect, it } from 'vitest';
import { filmstripColumns, isStreamShown, playsAsRealtime, streamAreaRatio, streamGridFor } from './streamLayout';

const eps = 0.001;

describe('stream grid by count and ratio', () => {
  // [count, ratio, columns, rows]: each bound approached from both sides.
  const cases: [number, number, number, number][] = [
    [1, 0.1, 1, 1],
    [1, 9, 1, 1],
    [2, 2 + eps, 2, 1],
    [2, 2 - eps, 2, 1],
    [2, 0.8 + eps, 2, 1],
    [2, 0.8 - eps, 1, 2],
    [3, 2.5 + eps, 3, 1],
    [3, 2.5 - eps, 2, 2],
    [3, 0.6 + eps, 2, 2],
    [3, 0.6 - eps, 1, 3],
    [4, 3 + eps, 4, 1],
    [4, 3 - eps, 2, 2],
    [4, 0.5 + eps, 2, 2],
    [4, 0.5 - eps, 1, 4],
    [5, 2 + eps, 3, 2],
    [5, 2 - eps, 3, 2],
    [5, 1.2 + eps, 3, 2],
    [5, 1.2 - eps, 2, 3],
    [5, 0.7 + eps, 2, 3],
    [5, 0.7 - eps, 1, 5],
    [6, 2 + eps, 3, 2],
    [6, 2 - eps, 3, 2],
    [6, 1 + eps, 3, 2],
    [6, 1 - eps, 2, 3],
    [6, 0.5 + eps, 2, 3],
    [6, 0.5 - eps, 1, 6],
  ];
  it.each(cases)('%i streams at %f → %i × %i', (count, ratio, columns, rows) => {
    expect(streamGridFor(count, ratio)).toEqual({ columns, rows });
  });

  it('leaves more than six streams to the paged grid', () => {
    expect(streamGridFor(7, 1)).toBeNull();
  });

  it('takes the margins and the bars off the area', () => {
    expect(streamAreaRatio(1136, 548, false)).toBeCloseTo(2, 6);
    expect(streamAreaRatio(1136, 564, true)).toBeCloseTo(2, 6);
  });
});

describe('filmstrip columns', () => {
  it.each([
    [1000, 10, 3],
    [1500, 10, 5],
    [1500, 2, 2],
    [100, 4, 1],
  ])('width %i with %i streams → %i columns', (width, count, columns) => {
    expect(filmstripColumns(width, count)).toBe(columns);
  });
});

describe('shown and played as realtime', () => {
  const multicast = { clientId: 's1', multicastIp: '239.0.0.1' };
  it.each([
    [multicast, false, false],
    [multicast, true, true],
    [{ ...multicast, srtpKey: 'k', sessionId: 'r1' }, false, true],
    [{ ...multicast, srtpKey: 'k' }, false, false],
    [{ clientId: 's1' }, false, true],
  ])('%o in realtime mode %s is shown: %s', (stream, realtime, shown) => {
    expect(isStreamShown(stream, realtime)).toBe(shown);
  });

  it.each([
    [{ clientId: 's1', sessionId: 'r1' }, false, true],
    [{ clientId: 's1' }, false, false],
    [{ clientId: 's1' }, true, true],
    [{ clientId: 's1', sessionId: 'r1', authoritativeSource: 'dc-thumbnail' }, false, false],
    [{ clientId: 's1', sessionId: 'r1', realtimeRenderReason: 'canonical-runtime-key-mismatch' }, false, false],
    [
      { clientId: 's1', sessionId: 'r1', realtimeRenderReason: 'baseline-contract-media-route-suppressed' },
      false,
      false,
    ],
    [{ clientId: 's1', sessionId: 'r1', realtimeRenderReason: 'teacher-realtime-ui-pending' }, false, true],
  ])('%o presented %s plays as realtime: %s', (stream, presented, realtime) => {
    expect(playsAsRealtime(stream, presented)).toBe(realtime);
  });
});
