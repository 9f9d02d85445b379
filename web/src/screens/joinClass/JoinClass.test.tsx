import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { initialRoomState, type RoomState } from '../../services/room/roomState';
import { FakeTimers } from '../../testing/fakeTimers';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import { JoinClass } from './JoinClass';
import type { JoinClassDeps } from './joinClassDeps';

afterEach(cleanup);

const memory = () => ({ get: async () => null, set: async () => undefined, remove: async () => undefined });
const STUDENT = {
  UserName: '이학생',
  SchoolName: 'S',
  schoolCode: '7011001',
  studentGrade: '5',
  studentClass: '1',
  studentNumber: '7',
};

// The screen with fake time and a fake room whose join never answers until the test lets it.
function setup(params: unknown, options: { inRoom?: boolean } = {}) {
  const timers = new FakeTimers();
  const calls: string[] = [];
  let inRoom = options.inRoom ?? false;
  let answer: (() => void) | null = null;
  const listeners = new Set<(state: RoomState) => void>();
  const resets: string[] = [];
  const deps: JoinClassDeps = {
    timers,
    room: {
      isInRoom: () => inRoom,
      leaveRoom: async () => {
        calls.push('leave');
        inRoom = false;
      },
      joinRoom: (clientId, code, _token, _profile, { source }) => {
        calls.push(`join ${code} ${source}`);
        return new Promise((resolve) => {
          answer = () =>
            resolve({ roomId: 3, roomCode: code, classStarted: false, isHost: false, currentClientId: clientId });
        });
      },
      getRoomState: () => initialRoomState(),
      subscribe: (listener) => (listeners.add(listener), () => void listeners.delete(listener)),
    },
    identity: () => ({ isTeacher: false, profile: STUDENT, accessToken: null, refreshToken: null }),
    saveSession: async () => undefined,
    toast: () => undefined,
    navigation: {
      resetStack: (route, routeParams) => void resets.push(`${route} ${JSON.stringify(routeParams)}`),
      serviceReset: () => undefined,
      navigate: () => undefined,
      currentRoute: () => 'WaitingRoom',
    },
    notice: (title) => void calls.push(`notice ${title}`),
    log: { warn: () => undefined, error: () => undefined },
  };
  const view = render(
    <HalvThemeProvider store={memory()}>
      <JoinClass params={params} canGoBack goBack={() => void calls.push('back')} deps={deps} />
    </HalvThemeProvider>,
  );
  const advance = async (ms: number) => {
    await act(async () => {
      timers.advance(ms);
      for (let i = 0; i < 10; i += 1) await Promise.resolve();
    });
  };
  const push = async (state: RoomState) => act(async () => listeners.forEach((listener) => listener(state)));
  return { view, timers, calls, resets, advance, push, answer: () => answer?.() };
}

it('leaves a joined room on entry and takes only digits, six at most, into the field', async () => {
  const s = setup(undefined, { inRoom: true });
  await s.advance(0);
  expect(s.calls).toEqual(['leave']);
  const field = s.view.getByTestId('join-room-code') as HTMLInputElement;
  const button = s.view.getByTestId('join-submit') as HTMLButtonElement;
  expect(button.disabled).toBe(true);
  for (const [typed, kept] of [
    ['12', '12'],
    ['12a', '12'],
    ['123456', '123456'],
    ['1234567', '123456'],
  ]) {
    fireEvent.change(field, { target: { value: typed } });
    expect(field.value).toBe(kept);
  }
  expect(button.disabled).toBe(false);
});

it('joins a handed-over code exactly once, 150 ms after entry, without leaving first; back while joining only warns', async () => {
  const s = setup({ autoJoinCode: '654321', source: 'deep-link' }, { inRoom: false });
  await s.advance(149);
  expect(s.calls).toEqual([]);
  await s.advance(1);
  expect(s.calls).toEqual(['join 654321 auto-connect']);
  expect((s.view.getByTestId('join-room-code') as HTMLInputElement).value).toBe('654321');
  fireEvent.click(s.view.getByTestId('join-back'));
  expect(s.calls.at(-1)).toBe('notice screen.class.join.alert.joining.title');
  s.answer();
  await s.advance(5_000);
  s.view.rerender(
    <HalvThemeProvider store={memory()}>
      <span />
    </HalvThemeProvider>,
  );
  expect(s.calls.filter((call) => call.startsWith('join'))).toHaveLength(1);
});

it('goes back when nothing is being joined', async () => {
  const s = setup(undefined);
  fireEvent.click(s.view.getByTestId('join-back'));
  expect(s.calls).toEqual(['back']);
});

it('enters a room of the requested code that is already joined, once per room, route and client', async () => {
  const s = setup({ autoJoinCode: '654321' });
  const joined = { ...initialRoomState(), roomId: 5, roomCode: '654321', currentClientId: 'student-x', isHost: false };
  await s.push({ ...joined, roomCode: '111111' });
  await s.push(joined);
  await s.push({ ...joined, clientCount: 3 });
  expect(s.resets).toEqual([
    'WaitingRoom {"roomId":5,"roomCode":"654321","clientId":"student-x","isHost":false,"admissionSource":"manual-join"}',
  ]);
  await s.push({ ...joined, classStarted: true });
  expect(s.resets.at(-1)).toMatch(/^Landing /);
});
