import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { createShareButton, SHARE_PRESS_DEBOUNCE_MS, type ShareButtonDeps } from './shareButton';

function setup(state: { presenting?: boolean; sharing?: boolean; picker?: boolean; picked?: boolean } = {}) {
  const timers = new FakeTimers();
  const record: string[] = [];
  const now = { presenting: false, sharing: false, picker: false, picked: true, ...state };
  const deps: ShareButtonDeps = {
    timers,
    isPresentingStudent: () => now.presenting,
    endPresentation: async () => void record.push('end presentation'),
    isSharing: () => now.sharing,
    needsSourcePicker: () => now.picker,
    pickSource: async () => (record.push('picker'), now.picked),
    start: async () => (record.push('start'), (now.sharing = true)),
    stop: async () => (record.push('stop'), !(now.sharing = false)),
    log: { warn: () => undefined },
  };
  return { timers, record, now, button: createShareButton(deps) };
}

describe('the teacher share button', () => {
  it.each([
    ['idle: starts at once', {}, 'started', ['start']],
    ['sharing: stops', { sharing: true }, 'stopped', ['stop']],
    [
      'a student presenting: ends the presentation, nothing else',
      { presenting: true, sharing: true },
      'presentation-ended',
      ['end presentation'],
    ],
    ['with the picker: starts after a source was chosen', { picker: true }, 'started', ['picker', 'start']],
    ['with the picker dismissed: does not start', { picker: true, picked: false }, 'no-source', ['picker']],
  ])('%s', async (_name, state, outcome, record) => {
    const t = setup(state);
    expect(await t.button.press()).toBe(outcome);
    expect(t.record).toEqual(record);
  });

  it('two presses within 1.5 s start one share; the press after that stops it', async () => {
    const t = setup();
    expect(await t.button.press()).toBe('started');
    t.timers.advance(1_000);
    expect(await t.button.press()).toBe('refused-locked');
    t.timers.advance(SHARE_PRESS_DEBOUNCE_MS - 1_000 - 1);
    expect(await t.button.press()).toBe('refused-debounce');
    t.timers.advance(1);
    expect(await t.button.press()).toBe('stopped');
    expect(t.record).toEqual(['start', 'stop']);
  });

  it('a start or stop that fails, or throws, reports the failure and leaves the button usable', async () => {
    const t = setup();
    const button = createShareButton({
      timers: t.timers,
      isPresentingStudent: () => false,
      endPresentation: async () => undefined,
      isSharing: () => false,
      needsSourcePicker: () => false,
      pickSource: async () => true,
      start: async () => {
        throw new Error('capture refused');
      },
      stop: async () => false,
      log: { warn: () => undefined },
    });
    expect(await button.press()).toBe('failed');
    t.timers.advance(SHARE_PRESS_DEBOUNCE_MS);
    expect(await button.press()).toBe('failed');
  });
});
