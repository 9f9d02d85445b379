// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { NO_LOCKS } from '../../../services/touchControl/touchControlStore';
import { FakeTimers } from '../../../testing/fakeTimers';
import { StudentTile, type StudentTileProps } from './StudentTile';

afterEach(cleanup);

function tile(over: Partial<StudentTileProps> = {}) {
  const timers = new FakeTimers();
  const onMenu = vi.fn();
  const props: StudentTileProps = {
    clientId: 's1',
    name: 'Kim',
    disconnected: false,
    thumbnail: null,
    status: null,
    options: NO_LOCKS,
    applied: null,
    colors: { offAppBorder: 'red', focusModeBorder: 'green', lockOverlay: 'pink', lockOverlayText: 'white' },
    inRoom: true,
    now: () => timers.now(),
    setTimeout: (fn, ms) => timers.setTimeout(fn, ms),
    onMenu,
    onLowerHand: vi.fn(),
    t: (key) => key,
    ...over,
  };
  return { view: render(<StudentTile {...props} />), timers, onMenu, props };
}

it('a locked tile shows its lock over a sleeping screen, and the menu marks the lock', () => {
  const { view, onMenu } = tile({
    options: { ...NO_LOCKS, lockScreen: true, focusMode: true },
    applied: { enabled: true, updatedAt: 0, revision: 2, status: 'applied', error: null },
    status: { isPc: false, screenInteractive: false, lastUpdated: new FakeTimers().now() },
  });
  const overlay = view.getByTestId('tile-lock-s1');
  expect(overlay.dataset.applied).toBe('applied');
  // The lock alone, named for the screen reader; the store's status word is no text for a person.
  expect(overlay.textContent).toBe('🔒');
  expect(overlay.getAttribute('aria-label')).toBe('monitoring.screenLocked');
  expect(view.queryByTestId('tile-screen-state-s1')).toBeNull();
  expect(view.getByTestId('landing-student-s1').dataset.focusBorder).toBe('true');
  fireEvent.contextMenu(view.getByTestId('landing-student-s1'));
  const lock = view.getByTestId('tile-menu-s1-lockScreen');
  expect(lock.getAttribute('aria-checked')).toBe('true');
  expect(view.queryByTestId('tile-menu-s1-wakeScreen')).toBeNull();
  fireEvent.click(lock);
  expect(onMenu).toHaveBeenCalledWith('lockScreen');
  expect(view.queryByTestId('tile-menu-s1')).toBeNull();
});

it('a sleeping screen asks on the first press and wakes on the second within 3 s', () => {
  const now = new FakeTimers().now();
  const { view, onMenu, timers } = tile({ status: { isPc: false, screenInteractive: false, lastUpdated: now } });
  timers.time = now;
  const overlay = view.getByTestId('tile-screen-state-s1');
  fireEvent.click(overlay);
  expect(view.getByTestId('tile-notice-s1').textContent).toBe('monitoring.wakeScreenConfirm');
  act(() => timers.advance(3_000));
  expect(view.queryByTestId('tile-notice-s1')).toBeNull();
  fireEvent.click(overlay);
  expect(onMenu).not.toHaveBeenCalled();
  act(() => timers.advance(1_000));
  fireEvent.click(overlay);
  expect(onMenu).toHaveBeenCalledWith('wakeScreen');
});

it.each([
  // what the student reports, its locks, whether the permission overlay shows
  ['a pending permission prompt', { isPc: false, screenSharePermissionPending: true }, NO_LOCKS, true],
  [
    'a pending prompt on a sleeping screen',
    { isPc: false, screenInteractive: false, screenSharePermissionPending: true },
    NO_LOCKS,
    false,
  ],
  [
    'a pending prompt under the lock',
    { isPc: false, screenSharePermissionPending: true },
    { ...NO_LOCKS, lockScreen: true },
    false,
  ],
  ['no prompt', { isPc: false }, NO_LOCKS, false],
])('the permission-pending overlay: %s', (_name, status, options, shown) => {
  const now = new FakeTimers().now();
  const { view } = tile({ status: { ...status, lastUpdated: now }, options });
  expect(!!view.queryByTestId('tile-permission-pending-s1')).toBe(shown);
});

it('the presented student carries the presenting badge', () => {
  const { view } = tile({ presenting: true });
  expect(view.getByTestId('tile-presenting-s1').textContent).toBe('monitoring.presentation.presenting');
  cleanup();
  expect(tile().view.queryByTestId('tile-presenting-s1')).toBeNull();
});

it.each([
  ['a connected student can be presented', { canPresent: true }, 'presentationStart'],
  ['the presented student offers the end', { canPresent: true, presenting: true }, 'presentationEnd'],
  ['no presentation without the feature', { canPresent: false }, null],
  ['no presentation for a disconnected student', { canPresent: true, disconnected: true }, null],
] as const)('%s', (_label, over, item) => {
  const { view, onMenu } = tile(over);
  fireEvent.contextMenu(view.getByTestId('landing-student-s1'));
  const start = view.queryByTestId('tile-menu-s1-presentationStart');
  const end = view.queryByTestId('tile-menu-s1-presentationEnd');
  const shown = start ?? end;
  expect(shown ? (start ? 'presentationStart' : 'presentationEnd') : null).toBe(item);
  if (!shown) return;
  fireEvent.click(shown);
  expect(onMenu).toHaveBeenCalledWith(item);
  if (item === 'presentationEnd')
    expect(view.getByTestId('tile-presenting-s1').textContent).toBe('monitoring.presentation.presenting');
});
