// @vitest-environment jsdom
import { act, cleanup, render, renderHook } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { NO_LOCKS } from '../../../services/touchControl/touchControlStore';
import { FocusedStudentOverlay } from './FocusedStudentOverlay';
import { useStudentSelection } from './useStudentSelection';

afterEach(cleanup);

it('the selection holds only eligible students, and all-selected needs at least one', () => {
  let clients: Record<string, Record<string, unknown>> = {
    t: { type: 'teacher' },
    s1: { type: 'student' },
    web: { type: 'student', clientKind: 'browser_receiver' },
    s2: { type: 'student' },
  };
  const { result, rerender } = renderHook(() => useStudentSelection(clients));
  expect(result.current.isAllSelected).toBe(false);
  act(() => result.current.setSelected(['s1', 'web', 't']));
  expect(result.current.selectedStudents).toEqual(['s1']);
  act(() => result.current.toggleStudent('s2'));
  expect([result.current.isAllSelected, result.current.selectedCount]).toEqual([true, 2]);
  clients = { s2: { type: 'student' } };
  rerender();
  expect(result.current.selectedStudents).toEqual(['s2']);
  act(() => result.current.deselectAll());
  expect(result.current.hasSelection).toBe(false);
  clients = {};
  rerender();
  act(() => result.current.selectAll());
  expect(result.current.isAllSelected).toBe(false);
});

it('the focused overlay shows a sleeping device and the lock', () => {
  const now = 50_000;
  const view = render(
    <FocusedStudentOverlay
      clientId="s1"
      status={{ isPc: false, screenInteractive: false, lastUpdated: now }}
      options={NO_LOCKS}
      colors={{ lockOverlay: 'red', lockOverlayText: 'white' }}
      now={now}
      t={(key) => key}
    />,
  );
  expect(view.getByTestId('focused-screen-state-s1').dataset.state).toBe('screen-off');
  expect(view.queryByTestId('focused-lock-s1')).toBeNull();
  view.rerender(
    <FocusedStudentOverlay
      clientId="s1"
      status={null}
      options={{ ...NO_LOCKS, lockScreen: true }}
      colors={{ lockOverlay: 'red', lockOverlayText: 'white' }}
      now={now}
      t={(key) => key}
    />,
  );
  expect(view.getByTestId('focused-lock-s1')).toBeTruthy();
});
