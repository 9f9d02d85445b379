import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { landingE2EHandle } from './e2eHandle';
import { useFocusView } from './useFocusView';

function setup(enter = vi.fn(async (_id: string) => undefined)) {
  const calls: string[] = [];
  const seams = {
    focusView: {
      enter: async (id: string) => {
        calls.push(`enter:${id}`);
        await enter(id);
      },
      leave: async (id: string | null) => void calls.push(`leave:${id}`),
    },
  };
  const log = { warn: vi.fn() };
  const hook = renderHook(() => useFocusView(seams, true, log));
  const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
  return { hook, calls, log, settle };
}

describe('the focus view of the in-class screen', () => {
  it('selects, switches through the grid and closes, one transition after the other', async () => {
    const { hook, calls, settle } = setup();
    act(() => hook.result.current.onStreamSelect('student-a'));
    expect(hook.result.current.focusedId).toBe('student-a');
    act(() => hook.result.current.onStreamSelect('student-b'));
    act(() => hook.result.current.close());
    await settle();
    expect(calls).toEqual(['enter:student-a', 'leave:student-a', 'enter:student-b', 'leave:student-b']);
    expect(hook.result.current.focusedId).toBeNull();
  });

  it('a failed entry returns to the grid and is logged', async () => {
    const { hook, log, settle } = setup(
      vi.fn(async () => {
        throw new Error('Teacher baseline prepared seed unavailable for video');
      }),
    );
    act(() => hook.result.current.onStreamSelect('student-a'));
    await settle();
    expect(hook.result.current.focusedId).toBeNull();
    expect(log.warn).toHaveBeenCalledWith('[FocusView] Transition failed', {
      error: 'Teacher baseline prepared seed unavailable for video',
    });
  });

  it('the test hook reaches the mounted handler', async () => {
    const { hook, calls, settle } = setup();
    act(() => void landingE2EHandle.selectStream('student-c'));
    await settle();
    expect([landingE2EHandle.focusedStudent(), calls]).toEqual(['student-c', ['enter:student-c']]);
    hook.unmount();
    expect(landingE2EHandle.selectStream('student-d')).toBe(false);
  });
});
