import { describe, expect, it } from 'vitest';
import { preferImmediatePlayout, type PlayoutReceiver } from './playoutDelay';

// Receivers as engines shape them: the knobs are accessors on the prototype, as in a browser.
function engineReceiver(knobs: { standard?: boolean; legacy?: boolean; refuses?: boolean }) {
  const stored: Record<string, number | null> = {};
  const proto: PropertyDescriptorMap = {};
  const accessor = (name: string): PropertyDescriptor => ({
    get: () => stored[name] ?? null,
    set: (value: number) => {
      if (knobs.refuses) throw new RangeError(`${name} out of range`);
      stored[name] = value;
    },
  });
  if (knobs.standard) proto.jitterBufferTarget = accessor('jitterBufferTarget');
  if (knobs.legacy) proto.playoutDelayHint = accessor('playoutDelayHint');
  return { receiver: Object.create(Object.defineProperties({}, proto)) as PlayoutReceiver, stored };
}

describe('the teacher-share receiver asks for the smallest jitter buffer', () => {
  it.each([
    { name: 'a standard engine', knobs: { standard: true }, set: ['jitterBufferTarget'] },
    { name: 'an older engine', knobs: { legacy: true }, set: ['playoutDelayHint'] },
    {
      name: 'an engine with both',
      knobs: { standard: true, legacy: true },
      set: ['jitterBufferTarget', 'playoutDelayHint'],
    },
    { name: 'an engine with neither', knobs: {}, set: [] },
    { name: 'an engine that refuses the value', knobs: { standard: true, legacy: true, refuses: true }, set: [] },
  ])('$name', ({ knobs, set }) => {
    const { receiver, stored } = engineReceiver(knobs);
    expect(preferImmediatePlayout(receiver)).toEqual(set);
    expect(stored).toEqual(Object.fromEntries(set.map((knob) => [knob, 0])));
    // Nothing is added to a receiver that lacks a knob.
    expect(Object.keys(receiver)).toEqual([]);
  });

  it('a track event without a receiver is left alone', () => {
    expect(preferImmediatePlayout(undefined)).toEqual([]);
    expect(preferImmediatePlayout(null)).toEqual([]);
  });
});
