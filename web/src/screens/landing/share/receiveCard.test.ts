import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import { createReceiveCard, DISMISS_AFTER_MS } from './receiveCard';

function setup() {
  const timers = new FakeTimers();
  const activity = new Map<string, number>();
  const card = createReceiveCard({
    timers,
    lastActivityAt: (id) => activity.get(id),
    fileNameOf: (id) => (id === 'f1' ? 'lesson.pdf' : ''),
  });
  const title = () => card.titleKey(timers.now())?.replace('fileTransfer.notification.', '');
  return { timers, activity, card, title };
}

describe('receive card', () => {
  it('receiving turns delayed after 3 s without progress or receiver activity, and back with either', () => {
    const { timers, activity, card, title } = setup();
    expect(card.get()).toBeNull();
    card.progress('f1', 0);
    expect(card.get()).toMatchObject({ fileName: 'lesson.pdf', phase: 'receiving', percent: 0 });
    timers.advance(3_000);
    expect(title()).toBe('receiving');
    timers.advance(1);
    expect(title()).toBe('receivingDelayed');
    activity.set('f1', timers.now());
    card.activity('f1');
    expect(title()).toBe('receiving');
    timers.advance(3_001);
    expect(title()).toBe('receivingDelayed');
    card.progress('f1', 40);
    expect(title()).toBe('receiving');
    card.progress('f1', 30);
    expect(card.get()?.percent).toBe(40);
  });

  it.each([
    ['completed', (c: ReturnType<typeof setup>['card']) => c.completed('f1', '/data/Tovanta/lesson.pdf', 'lesson.pdf')],
    ['failed', (c: ReturnType<typeof setup>['card']) => c.failed('f1', 'checksum mismatch')],
  ])('a %s card goes by itself after 10 s', (phase, end) => {
    const { timers, card, title } = setup();
    card.progress('f1', 50);
    end(card);
    expect(title()).toBe(phase);
    // The receiver's last progress and activity of that file may come after its end: the card stays ended.
    card.progress('f1', 100);
    card.activity('f1');
    expect(title()).toBe(phase);
    expect(card.get()?.savedPath).toBe(phase === 'completed' ? '/data/Tovanta/lesson.pdf' : null);
    timers.advance(DISMISS_AFTER_MS - 1);
    expect(card.get()).not.toBeNull();
    timers.advance(1);
    expect(card.get()).toBeNull();
  });

  it('a new file arriving keeps its card past the old card dismissal', () => {
    const { timers, card } = setup();
    card.completed('f0', '/x', 'old.txt');
    timers.advance(5_000);
    card.progress('f1', 10);
    timers.advance(DISMISS_AFTER_MS);
    expect(card.get()).toMatchObject({ fileId: 'f1', phase: 'receiving' });
  });
});
