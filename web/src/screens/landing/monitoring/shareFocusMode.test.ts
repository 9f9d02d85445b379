import { describe, expect, it } from 'vitest';
import { createShareFocusMode } from './shareFocusMode';

function setup(failing: Set<string> = new Set()) {
  const calls: string[][] = [];
  const focus = createShareFocusMode({
    focusOn: async (_room, ids) => {
      calls.push(ids);
      return ids.filter((id) => failing.has(id));
    },
    log: { warn: () => undefined },
  });
  return { calls, focus, failing };
}

describe('focus mode while the teacher shares', () => {
  it('switches the connected students once, and a newcomer on the next change', async () => {
    const h = setup();
    await h.focus.update({ sharing: false, roomId: 7, connected: ['a', 'b'] });
    await h.focus.update({ sharing: true, roomId: 7, connected: ['a', 'b'] });
    await h.focus.update({ sharing: true, roomId: 7, connected: ['a', 'b'] });
    await h.focus.update({ sharing: true, roomId: 7, connected: ['a', 'b', 'c'] });
    expect(h.calls).toEqual([['a', 'b'], ['c']]);
  });

  it('retries a student that failed on the next change', async () => {
    const h = setup(new Set(['b']));
    await h.focus.update({ sharing: true, roomId: 7, connected: ['a', 'b'] });
    h.failing.clear();
    await h.focus.update({ sharing: true, roomId: 7, connected: ['a', 'b'] });
    expect(h.calls).toEqual([['a', 'b'], ['b']]);
    expect(h.focus.switched()).toEqual(['a', 'b']);
  });

  it('forgets the switched students when the share stops', async () => {
    const h = setup();
    await h.focus.update({ sharing: true, roomId: 7, connected: ['a'] });
    await h.focus.update({ sharing: false, roomId: 7, connected: ['a'] });
    await h.focus.update({ sharing: true, roomId: 7, connected: ['a'] });
    expect(h.calls).toEqual([['a'], ['a']]);
  });

  it('a failing command counts every student as failed', async () => {
    const calls: string[][] = [];
    const focus = createShareFocusMode({
      focusOn: async (_room, ids) => {
        calls.push(ids);
        if (calls.length === 1) throw new Error('Touch control command was not delivered');
        return [];
      },
      log: { warn: () => undefined },
    });
    await focus.update({ sharing: true, roomId: 7, connected: ['a'] });
    await focus.update({ sharing: true, roomId: 7, connected: ['a'] });
    expect(calls).toEqual([['a'], ['a']]);
  });
});
