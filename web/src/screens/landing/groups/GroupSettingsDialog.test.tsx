// @vitest-environment jsdom
// The group dialog and the header's group menu as the teacher uses them: a drag past 8 px moves the whole selection,
// a shorter press selects, a team is emptied after its alert, and a tag made from a selection filters the grid.
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, expect, it, vi } from 'vitest';
import { HalvThemeProvider } from '../../../providers/ThemeProvider';
import { MemoryKeyValueStore } from '../../../testing/memoryKeyValueStore';
import type { AlertButton } from '../../../ui/appAlert';
import type { GroupStoreDeps } from '../share/groupState';
import { useGroupState } from '../share/useGroupState';
import type { GroupFilter } from './groupFilter';
import { useLandingGroups } from './useLandingGroups';

afterEach(cleanup);
// Rendering the dialog with its store takes a few seconds on a machine busy with builds.
vi.setConfig({ testTimeout: 30_000 });

// jsdom has no pointer events: mouse events carry the same button and coordinates.
if (!('PointerEvent' in window)) Object.assign(window, { PointerEvent: MouseEvent });

const ids = ['s1', 's2', 's3'];
const clients = {
  s1: { type: 'student', userName: '김하나', studentGrade: '5', studentClass: '1', studentNumber: '1' },
  s2: { type: 'student', userName: '이둘', studentGrade: '5', studentClass: '1', studentNumber: '2' },
  s3: { type: 'student' },
};

function storeDeps(): GroupStoreDeps {
  const stored = new Map<string, unknown>();
  let n = 0;
  return {
    storage: {
      getItem: async (key) => stored.get(key) ?? null,
      setItem: async (key, value) => (stored.set(key, structuredClone(value)), true),
    },
    now: () => 0,
    uuid: () => `g${++n}`,
    log: { error: vi.fn() },
  };
}

function setup() {
  const alerts: { title: string; message: string; buttons?: AlertButton[] }[] = [];
  const filters: GroupFilter[] = [];
  const deps = storeDeps();
  let n = 0;
  function Harness() {
    const groups = useGroupState('ROOM', ids, deps);
    const host = useLandingGroups({
      enabled: true,
      service: { get: async () => ({ success: true, data: [] }), post: async () => ({}), random: () => 0.5 },
      roomService: null,
      clients,
      studentIds: ids,
      groups,
      env: { now: () => 0, uuid: () => `new${++n}` },
      alert: (title, message, buttons) => alerts.push({ title, message, buttons }),
      writeFilter: (filter) => filters.push(filter),
      colors: {},
      log: { warn: () => undefined },
      t: (key) => key,
    });
    return (
      <>
        {host.headerControls}
        {host.dialog}
      </>
    );
  }
  const wrapper = ({ children }: { children: ReactNode }) => (
    <HalvThemeProvider store={new MemoryKeyValueStore()}>{children}</HalvThemeProvider>
  );
  const view = render(<Harness />, { wrapper });
  const byId = (testId: string) => view.getByTestId(testId);
  return { view, alerts, filters, byId };
}

// A press at (0, 0) moved by `dx` and released over `target` (the page's hit test answers with it).
function dragBy(chip: HTMLElement, dx: number, target: Element | null) {
  document.elementFromPoint = () => target;
  fireEvent.pointerDown(chip, { button: 0, clientX: 0, clientY: 0 });
  act(() => {
    window.dispatchEvent(new MouseEvent('pointermove', { clientX: dx, clientY: 0 }));
    window.dispatchEvent(new MouseEvent('pointerup', { clientX: dx, clientY: 0 }));
  });
}

async function openDialog(byId: (id: string) => HTMLElement) {
  await waitFor(() => expect(byId('landing-group-settings')).toBeTruthy());
  fireEvent.click(byId('landing-group-settings'));
  await waitFor(() => expect(byId('group-team-2')).toBeTruthy());
}

it('a press moved less than 8 px selects; a drag of a selected chip moves the selection, then clears it', async () => {
  const { byId, view } = setup();
  await openDialog(byId);
  expect(byId('group-student-s3').dataset.name).toBe('알 수 없음');
  dragBy(byId('group-student-s1'), 5, null);
  dragBy(byId('group-student-s2'), 7, null);
  expect([byId('group-student-s1').dataset.selected, byId('group-student-s2').dataset.selected]).toEqual([
    'true',
    'true',
  ]);
  dragBy(byId('group-student-s1'), 9, byId('group-team-2'));
  await waitFor(() => expect(view.queryByTestId('group-member-s1')).toBeTruthy());
  expect(view.queryByTestId('group-member-s2')).toBeTruthy();
  expect(byId('group-team-2').textContent).toContain('김하나');
  expect(view.queryByTestId('group-student-s1')).toBeNull();
  expect(byId('group-student-s3').dataset.selected).toBe('false');

  // An unselected chip dragged alone moves alone.
  dragBy(byId('group-student-s3'), 20, byId('group-team-1'));
  await waitFor(() => expect(byId('group-team-1').textContent).toContain('알 수 없음'));
});

it('empties a team only after its alert, and changes the number of teams', async () => {
  const { byId, alerts, view } = setup();
  await openDialog(byId);
  dragBy(byId('group-student-s1'), 12, byId('group-team-1'));
  await waitFor(() => expect(view.queryByTestId('group-member-s1')).toBeTruthy());
  fireEvent.click(byId('group-team-1-empty'));
  expect(alerts[0].title).toBe('전체 멤버 해제');
  expect(alerts[0].message).toBe('"1조"에서 모든 멤버를 해제하시겠습니까?');
  expect(alerts[0].buttons?.map((b) => b.text)).toEqual(['common.cancel', '해제']);
  expect(view.queryByTestId('group-member-s1')).toBeTruthy();
  act(() => alerts[0].buttons?.[1].onPress?.());
  await waitFor(() => expect(view.queryByTestId('group-member-s1')).toBeNull());

  fireEvent.click(byId('group-team-count-plus'));
  await waitFor(() => expect(byId('group-team-count').textContent).toBe('3'));
  expect(byId('group-team-3-name')).toHaveProperty('value', '3조');
  fireEvent.click(byId('group-team-count-minus'));
  fireEvent.click(byId('group-team-count-minus'));
  await waitFor(() => expect(byId('group-team-count').textContent).toBe('1'));
  expect(byId('group-team-count-minus')).toHaveProperty('disabled', true);
});

it('a tag made from a selection holds it, and choosing it in the group menu filters the grid to its members', async () => {
  const { byId, filters, view } = setup();
  await openDialog(byId);
  fireEvent.click(byId('group-tab-tag'));
  fireEvent.change(byId('group-tag-name'), { target: { value: '발표' } });
  fireEvent.click(byId('group-tag-create'));
  await waitFor(() => expect(byId('group-tag-1').dataset.groupName).toBe('발표'));
  expect(byId('group-tag-1-color').getAttribute('aria-label')).toBe('#4D96FF');
  dragBy(byId('group-student-s1'), 0, null);
  dragBy(byId('group-student-s3'), 0, null);
  fireEvent.click(byId('group-tag-1-assign'));
  await waitFor(() => expect(view.queryByTestId('group-tag-member-s3')).toBeTruthy());
  expect(view.queryByTestId('group-tag-member-s1')).toBeTruthy();
  expect(view.queryByTestId('group-tag-member-s2')).toBeNull();
  expect(filters.at(-1)).toEqual({ filter: 'all', members: [] });

  fireEvent.click(byId('group-settings-close'));
  fireEvent.click(byId('landing-group-menu'));
  const tag = view.getAllByTestId('landing-group-menu-tag').find((el) => el.dataset.name === '발표')!;
  fireEvent.click(tag);
  await waitFor(() => expect(filters.at(-1)).toEqual({ filter: tag.dataset.groupId, members: ['s1', 's3'] }));
  expect(byId('landing-group-menu').textContent).toBe('발표');
});
