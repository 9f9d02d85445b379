import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { initialRoomState, type RoomState } from '../../services/room/roomState';
import { type SpecialRoomTarget } from '../../services/specialRoom';
import { normalizeTargets } from '../../services/specialRoom/targets';
import { FakeTimers } from '../../testing/fakeTimers';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import type { AlertButton, AlertCheckbox } from '../../ui/appAlert';
import { KICK_CLIENT } from './waitingFlow';
import { WaitingRoom } from './WaitingRoom';
import { defaultWaitingRoomSeams, type WaitingRoomDeps, type WaitingRoomSeams } from './waitingRoomDeps';

afterEach(cleanup);

const memory = () => ({ get: async () => null, set: async () => undefined, remove: async () => undefined });
const HOST = 'teacher-42';
const STUDENT = 'student-1-5-1-7-abcdef';

function roomState(patch: Partial<RoomState> = {}): RoomState {
  const clients = {
    [HOST]: { type: 'teacher', userName: '김선생' },
    [STUDENT]: { type: 'student', userName: '이학생' },
  };
  return {
    ...initialRoomState(),
    roomId: 9,
    roomCode: '123456',
    hostId: HOST,
    clients,
    clientIds: Object.keys(clients),
    ...patch,
  };
}

// The screen over a fake room whose state the test pushes, with fake time; texts show as their catalogue keys.
function setup(
  params: unknown,
  initial: RoomState = roomState(),
  seams: WaitingRoomSeams = defaultWaitingRoomSeams,
  teacher = false,
) {
  const timers = new FakeTimers();
  const log: string[] = [];
  const toasts: string[] = [];
  let state = initial;
  const listeners = new Set<(next: RoomState) => void>();
  let alert: { title: string; buttons: AlertButton[]; checkbox?: AlertCheckbox } | null = null;
  let expelSteps = 0;
  const deps: WaitingRoomDeps = {
    timers,
    room: () => ({
      getRoomState: () => state,
      subscribe: (listener) => (listeners.add(listener), listener(state), () => void listeners.delete(listener)),
      leaveRoom: async () => void log.push(`leaveRoom@${timers.now()}`),
      beginHostExpelExit: () => undefined,
      bindClass: async (...args) => void log.push(`bind ${JSON.stringify(args)}`),
      unbindClass: async () => undefined,
      sendMessage: (type, body) => (
        log.push(`send ${type} ${(body as { targetClientId: string }).targetClientId}@${timers.now()}`),
        true
      ),
    }),
    classService: () => ({
      startClass: (roomId, by) => (log.push(`start ${roomId} ${by}`), true),
      onClassStarted: () => () => undefined,
      onClassEnded: () => () => undefined,
      prepareTeacherHandoff: async (roomId, id) => (log.push(`prepare ${roomId} ${id}`), true),
      claimTeacherHandoff: async (roomId) => (log.push(`claim ${roomId}`), true),
      endTeacherHandoff: async () => true,
    }),
    onServicesChanged: () => () => undefined,
    signedIn: () => ({ isTeacher: teacher, profile: {} }),
    freshAccessToken: async () => null,
    resolveSchool: async () => null,
    registerExpelStep: () => {
      expelSteps += 1;
      return () => void (expelSteps -= 1);
    },
    toast: (_type, message) => void toasts.push(message),
    alert: (title, _message, buttons, checkbox) => void (alert = { title, buttons, checkbox }),
    confirm: async () => true,
    resetTo: (route, routeParams) =>
      void log.push(`reset ${route} ${JSON.stringify(routeParams ?? null)}@${timers.now()}`),
    currentRoute: () => 'WaitingRoom',
    log: { warn: () => undefined, error: () => undefined },
  };
  const view = render(
    <HalvThemeProvider store={memory()}>
      <WaitingRoom params={params} deps={deps} seams={seams} />
    </HalvThemeProvider>,
  );
  const flush = async (ms = 0) => {
    await act(async () => {
      for (let step = 0; step <= ms; step += 10) {
        for (let i = 0; i < 5; i += 1) await Promise.resolve();
        timers.advance(Math.min(10, ms - step));
      }
    });
  };
  const push = async (patch: Partial<RoomState>) => {
    state = { ...state, ...patch };
    await act(async () => listeners.forEach((listener) => listener(state)));
  };
  return {
    view,
    timers,
    log,
    toasts,
    flush,
    push,
    started: timers.now(),
    alert: () => alert,
    expelSteps: () => expelSteps,
  };
}

const hostParams = { roomId: 9, roomCode: '123456', clientId: HOST, isHost: true };
const studentParams = {
  roomId: 9,
  roomCode: '123456',
  clientId: STUDENT,
  isHost: false,
  admissionSource: 'manual-join',
};

describe('the waiting room', () => {
  it('without a room shows the connecting text and goes to class selection after 1 s', async () => {
    const s = setup({ roomCode: '123456' });
    expect(s.view.getByTestId('screen-WaitingRoom').textContent).toBe('loading.connecting');
    await s.flush(990);
    expect(s.log).toEqual([]);
    await s.flush(10);
    expect(s.log).toEqual([`reset ClassSelection null@${s.started + 1000}`]);
  });

  it('lets a student leave after a plain confirm; a student admitted by auto-connect has no exit', async () => {
    const manual = setup(studentParams);
    expect(manual.view.getByTestId('waiting-text').textContent).toBe('screen.class.waiting.student.waiting');
    expect(manual.view.getByTestId('waiting-host-card').textContent).toBe('김선생');
    fireEvent.click(manual.view.getByTestId('waiting-leave'));
    expect(manual.alert()?.checkbox).toBeUndefined();
    manual.alert()!.buttons[1].onPress!();
    await manual.flush(0);
    expect(manual.log).toEqual([`leaveRoom@${manual.started}`, `reset ClassSelection null@${manual.started}`]);
    cleanup();

    const auto = setup({ ...studentParams, admissionSource: 'auto-connect' });
    expect(auto.view.queryByTestId('waiting-leave')).toBeNull();
    expect(auto.view.getByTestId('waiting-participants')).toBeTruthy();
  });

  it('tells a student when the host is away', async () => {
    const s = setup(studentParams, roomState({ hostId: 'teacher-77' }));
    expect(s.view.getByTestId('waiting-text').textContent).toBe('screen.class.waiting.teacher.absent');
  });

  it('host: the leave confirm carries the expel checkbox, on by default; unticked it expels nobody', async () => {
    const s = setup(hostParams, roomState({ isHost: true }));
    expect(s.expelSteps()).toBe(1);
    fireEvent.click(s.view.getByTestId('waiting-leave'));
    expect(s.alert()?.checkbox).toMatchObject({
      value: true,
      label: 'monitoring.leaveWithExpelCheckbox',
      hint: 'monitoring.leaveWithExpelHint',
    });
    s.alert()!.checkbox!.onChange!(false);
    s.alert()!.buttons[1].onPress!();
    await s.flush(300);
    expect(s.log).toEqual([`leaveRoom@${s.started}`, `reset ClassSelection null@${s.started}`]);
  });

  it('host: ticked, every student gets KICK_CLIENT and the leave follows 200 ms later', async () => {
    const s = setup(hostParams, roomState({ isHost: true }));
    fireEvent.click(s.view.getByTestId('waiting-leave'));
    s.alert()!.buttons[1].onPress!();
    await s.flush(300);
    expect(s.log.slice(0, 2)).toEqual([`send ${KICK_CLIENT} ${STUDENT}@${s.started}`, `leaveRoom@${s.started + 200}`]);
    expect(s.toasts).toContain('monitoring.leaveWithExpelToast');
  });

  it('host: starts the class and moves to Landing once, 300 ms after the start arrives', async () => {
    const s = setup(hostParams, roomState({ isHost: true }));
    fireEvent.click(s.view.getByTestId('waiting-start'));
    expect(s.log).toEqual([`start 9 ${HOST}`]);
    const started = { classStarted: true, startedBy: HOST, startedAt: '2026-03-02T09:00:00Z' };
    await s.push(started);
    await s.push({ ...started, clientCount: 2 });
    await s.flush(290);
    expect(s.log.filter((line) => line.startsWith('reset'))).toEqual([]);
    await s.flush(20);
    const resets = s.log.filter((line) => line.startsWith('reset'));
    expect(resets).toHaveLength(1);
    expect(resets[0]).toContain(
      'reset Landing {"fromWaitingRoom":true,"roomState":{"roomId":9,"roomCode":"123456","classStarted":true',
    );
    expect(s.toasts).toEqual(['screen.class.waiting.redirect.toClass']);
  });

  it('lists the participants in their dialog', async () => {
    const s = setup(hostParams, roomState({ isHost: true }));
    fireEvent.click(s.view.getByTestId('waiting-participants'));
    const items = [...s.view.getByTestId('participants-dialog').querySelectorAll('li')].map(
      (item) => item.dataset.clientId,
    );
    expect(items).toEqual([HOST, STUDENT]);
  });

  it('host: favourites of two schools bind only the last one’s school and classes', async () => {
    const favourite = (id: string, schoolCode: string, grade: string, cls: string) => ({
      id,
      name: `fav-${id}`,
      schoolCode,
      schoolName: schoolCode,
      targetClasses: [{ grade, class: cls }],
      createdAt: '2026-03-02T00:00:00Z',
    });
    const seams: WaitingRoomSeams = {
      ...defaultWaitingRoomSeams,
      classBinding: {
        ...defaultWaitingRoomSeams.classBinding,
        loadSpecialRoomTargets: async () => [],
        loadFavourites: async () => [
          favourite('a1', 'A', '5', '1'),
          favourite('a2', 'A', '5', '2'),
          favourite('b1', 'B', '3', '3'),
        ],
      },
    };
    const s = setup(hostParams, roomState({ isHost: true }), seams);
    await s.flush(0);
    fireEvent.click(s.view.getByText('screen.class.waiting.bindClass.select'));
    const dialog = s.view.getByTestId('favourites-dialog');
    const boxes = [...dialog.querySelectorAll('input[type="checkbox"]')] as HTMLInputElement[];
    for (const box of boxes) fireEvent.click(box);
    expect(boxes.map((box) => box.checked)).toEqual([false, false, true]);
    fireEvent.click(s.view.getAllByText('bindClass.confirm.selected').at(-1)!);
    await s.flush(0);
    expect(s.log).toContain('bind [9,"B",["3-3"],[],[]]');
    expect(s.view.queryByTestId('favourites-dialog')).toBeNull();
  });

  it('host: the special rooms load under their title with a spinner, and pressing one binds its school', async () => {
    let answer: (targets: SpecialRoomTarget[]) => void = () => undefined;
    const target = normalizeTargets([{ id: 7, displayName: '과학실', schoolCode: 'S7' }])[0];
    const seams: WaitingRoomSeams = {
      ...defaultWaitingRoomSeams,
      classBinding: {
        ...defaultWaitingRoomSeams.classBinding,
        loadSpecialRoomTargets: () => new Promise((resolve) => (answer = resolve)),
      },
    };
    const s = setup(hostParams, roomState({ isHost: true }), seams);
    await s.flush(0);
    fireEvent.click(s.view.getByText('screen.class.waiting.bindClass.select'));
    const section = s.view.getByTestId('special-room-targets');
    expect(section.textContent).toContain('bindClass.specialRoom.title');
    expect(s.view.getByTestId('special-room-spinner')).toBeTruthy();
    await act(async () => answer([target]));
    expect(s.view.queryByTestId('special-room-spinner')).toBeNull();
    const entry = s.view.getByTestId('special-room-7');
    expect(entry.textContent).toContain('과학실');
    expect(entry.textContent).toContain('screen.class.waiting.specialRoom.shared');
    fireEvent.click(entry);
    await s.flush(0);
    expect(s.log).toContain('bind [9,"S7",[],[],[]]');
  });

  it('host with a whiteboard: the leave offers end and keep; keep hands the class to the whiteboard and leaves', async () => {
    const clients = {
      [HOST]: { type: 'teacher' },
      'whiteboard-abc123': { clientKind: 'whiteboard_receiver', deviceId: 'board-7' },
      [STUDENT]: { type: 'student' },
    };
    const s = setup(hostParams, roomState({ isHost: true, clients, clientIds: Object.keys(clients) }));
    fireEvent.click(s.view.getByTestId('waiting-leave'));
    expect(s.alert()!.buttons.map((button) => button.text)).toEqual([
      'common.cancel',
      'monitoring.endClass',
      'monitoring.keepOnWhiteboard',
    ]);
    expect(s.alert()!.checkbox).toBeUndefined();
    s.alert()!.buttons[2].onPress!();
    await s.flush(0);
    expect(s.log).toEqual([
      'prepare 9 whiteboard-abc123',
      `leaveRoom@${s.started}`,
      `reset ClassSelection null@${s.started}`,
    ]);
  });

  it('a teacher who is not the host claims an offered hand-off once per offer', async () => {
    const offer = { available: true, preparedAt: 't1', whiteboardClientId: 'whiteboard-abc123' };
    const s = setup(
      { ...studentParams, clientId: 'teacher-77' },
      roomState({ hostId: 'whiteboard-abc123', teacherHandoff: offer }),
      defaultWaitingRoomSeams,
      true,
    );
    await s.flush(0);
    await s.push({ clientCount: 3 });
    await s.flush(0);
    expect(s.log.filter((line) => line.startsWith('claim'))).toEqual(['claim 9']);
    expect(s.toasts).toEqual(['screen.class.waiting.handoff.claimed']);
    await s.push({ teacherHandoff: { ...offer, preparedAt: 't2' } });
    await s.flush(0);
    expect(s.log.filter((line) => line.startsWith('claim'))).toEqual(['claim 9', 'claim 9']);
  });
});
