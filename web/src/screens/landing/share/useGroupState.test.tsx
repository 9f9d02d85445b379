// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, renderHook, waitFor } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { NO_LOCKS } from '../../../services/touchControl/touchControlStore';
import { StudentTile } from '../tiles/StudentTile';
import type { GroupStoreDeps } from './groupState';
import { useGroupState } from './useGroupState';

afterEach(cleanup);

function storeDeps(initial: Record<string, unknown> = {}) {
  const stored = new Map(Object.entries(initial));
  let n = 0;
  const deps: GroupStoreDeps = {
    storage: {
      getItem: async (key) => stored.get(key) ?? null,
      setItem: async (key, value) => (stored.set(key, structuredClone(value)), true),
    },
    now: () => 0,
    uuid: () => `g${++n}`,
    log: { error: vi.fn() },
  };
  return { deps, stored };
}

const students = ['s1', 's2'];

it('loads the room state, saves each change under the room code, and never saves the default over it', async () => {
  const saved = {
    teams: [{ id: 't1', name: '빨강', type: 'team', color: '#FF6B6B', createdAt: 0, order: 0 }],
    tags: [],
    teamAssignments: { s1: 't1' },
    tagAssignments: {},
  };
  const { deps, stored } = storeDeps({ '@tovanta_groups_ROOM': saved });
  const setItem = vi.spyOn(deps.storage, 'setItem');
  const { result } = renderHook(() => useGroupState('ROOM', students, deps));
  await waitFor(() => expect(result.current.teams.map((g) => g.name)).toEqual(['빨강']));
  expect(setItem).not.toHaveBeenCalled();
  expect(result.current.menu.map((e) => [e.name, e.count])).toEqual([
    ['전체', 2],
    ['빨강', 1],
  ]);
  act(() => result.current.addGroup('tag', '발표'));
  const tag = result.current.tags[0];
  act(() => result.current.assign('s2', tag.id));
  expect(result.current.membersOf(tag.id)).toEqual(['s2']);
  await waitFor(() =>
    expect((stored.get('@tovanta_groups_ROOM') as typeof saved).tagAssignments).toEqual({ s2: [tag.id] }),
  );
});

it("the tile menu's group section marks the student's groups and toggles them", () => {
  const toggle = vi.fn();
  const view = render(
    <StudentTile
      clientId="s1"
      name="Kim"
      disconnected={false}
      thumbnail={null}
      status={null}
      options={NO_LOCKS}
      applied={null}
      colors={{ offAppBorder: 'red', focusModeBorder: 'green', lockOverlay: 'pink', lockOverlayText: 'white' }}
      inRoom
      now={() => 0}
      setTimeout={() => 0}
      onMenu={vi.fn()}
      onLowerHand={vi.fn()}
      groups={{
        entries: [
          { id: 't1', name: '1조', color: '#FF6B6B', member: true },
          { id: 'x', name: '발표', color: '#4ECDC4', member: false },
        ],
        toggle,
      }}
      t={(key) => key}
    />,
  );
  fireEvent.contextMenu(view.getByTestId('landing-student-s1'));
  fireEvent.click(view.getByTestId('tile-menu-s1-addToGroup'));
  expect(view.getByTestId('tile-menu-s1-group-t1').getAttribute('aria-checked')).toBe('true');
  fireEvent.click(view.getByTestId('tile-menu-s1-group-x'));
  expect(toggle).toHaveBeenCalledWith('x');
});
