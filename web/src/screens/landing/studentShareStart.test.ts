import { describe, expect, it } from 'vitest';
import { shareStartDue } from './studentShareStart';

const running = { eligible: true, classKey: '7', isSharing: false, isRequesting: false };

describe("a student's share start with the class", () => {
  it.each([
    ['a participant of a running class that has not started', running, null, true],
    ['the same class run again', running, '7', false],
    ['the next class run of the room', { ...running, classKey: '8' }, '7', true],
    ['no running class', { ...running, classKey: null }, null, false],
    ['the host or a browser receiver', { ...running, eligible: false }, null, false],
    ['a share already running', { ...running, isSharing: true }, null, false],
    ['a start under way', { ...running, isRequesting: true }, null, false],
  ])('%s', (_name, inputs, startedFor, due) => {
    expect(shareStartDue(inputs, startedFor)).toBe(due);
  });
});
