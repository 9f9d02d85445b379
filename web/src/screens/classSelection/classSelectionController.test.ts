// Class selection's controller without a DOM: the covers that end by themselves, what follows the inputs from one
// sync to the next (the route guard's room service, the deep link, the credentials and the watcher), and that the
// end of the screen leaves no timer or subscription behind.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AuthMode } from '../../services/auth/provider/profiles';
import { SpecialRoomLoginError } from '../../services/specialRoom/errors';
import { createAdmissionMemory } from '../../services/room/admissionSource';
import { initialRoomState, type RoomState } from '../../services/room/roomState';
import { FakeTimers } from '../../testing/fakeTimers';
import {
  ClassSelectionController,
  ENTERING_COVER_MS,
  CHECKING_COVER_MS,
  type ClassSelectionInputs,
} from './classSelectionController';
import type { ClassSelectionDeps } from './classSelectionDeps';
import { identityOf, type Identity } from './identity';
import { defaultClassSelectionSeams } from './seams';
import {
  FakeRecoveryStore,
  flush,
  quietLog,
  student,
  STUDENT_PROFILE,
  TEACHER_PROFILE,
} from '../../testing/classSelectionFakes';

afterEach(() => vi.restoreAllMocks());

class FakeRoomService {
  state: RoomState = initialRoomState();
  listeners = new Set<(state: RoomState) => void>();
  joinRoom = vi.fn(async (clientId: string, roomCode: string) => {
    this.state = { ...this.state, roomId: 5, roomCode, currentClientId: clientId };
    return { ...this.state };
  });
  createRoom = vi.fn();
  getRoomState = () => ({ ...this.state });
  subscribeToRoomState = (listener: (state: RoomState) => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
}

// A banner source that counts the room-list requests.
function countingBanner() {
  const fetched: string[] = [];
  return {
    fetched,
    source: {
      getTokens: async () => ({ bannerToken: 'banner-token' }),
      invalidate: () => undefined,
      fetchRooms: async (token: string) => {
        fetched.push(token);
        return { revision: 1, rooms: [] };
      },
    },
  };
}

function harness(
  identity: Identity,
  deps: Partial<ClassSelectionDeps> = {},
  Controller = ClassSelectionController,
  banner = countingBanner(),
) {
  const timers = new FakeTimers();
  const room = new FakeRoomService();
  const navigated: string[] = [];
  const full: ClassSelectionDeps = {
    timers,
    roomOwner: () => null,
    recovery: new FakeRecoveryStore(),
    isHardFailure: () => false,
    gate: { getSnapshot: () => ({ kind: 'none' }), close: () => undefined },
    connection: {
      getTransport: () => null,
      getState: () => 'CONNECTED',
      getCurrentClientId: () => null,
      cleanupForFreshAttempt: async () => undefined,
    },
    probeRoomExists: async () => true,
    recordJoinFailed: vi.fn(),
    toast: () => undefined,
    alert: { alert: vi.fn(), confirm: vi.fn(async () => true), hide: vi.fn(), prompt: vi.fn(async () => null) },
    specialRoom: { verifyLogoutPin: vi.fn(async () => undefined) },
    isShell: () => true,
    configureWatcher: vi.fn(async () => ({})),
    watcherBases: () => ({ licenseBaseUrl: 'http://svc/api/v1/license', apiBaseUrl: 'http://svc/api/v1' }),
    preloadWebRtc: async () => undefined,
    loadTeacherProfile: async () => ({ ...TEACHER_PROFILE }),
    studentSession: {
      getCurrentDeviceId: () => 'dev-1',
      saveSession: async () => null,
      uploadAvatar: async () => null,
      deleteAvatar: async () => false,
    },
    teacherAvatar: { upload: async () => '', delete: async () => undefined },
    log: quietLog(),
    ...deps,
  };
  const socketOf = (service: FakeRoomService) => ({
    socket: { roomService: service } as never,
    isConnected: true,
    connect: async () => ({ roomService: service }) as never,
    disconnect: () => undefined,
  });
  const inputs = (patch: Partial<ClassSelectionInputs> = {}): ClassSelectionInputs => ({
    identity,
    auth: { isInitializing: true } as ClassSelectionInputs['auth'],
    socket: socketOf(room),
    t: (key) => key,
    params: undefined,
    ...patch,
  });
  const page = {
    navigation: {
      getCurrentRoute: () => ({ name: navigated.at(-1) ?? 'ClassSelection' }),
      reset: (state: { routes: { name: string }[] }) => void navigated.push(state.routes[0].name),
      navigate: (name: string) => void navigated.push(name),
    },
    transition: { startTransition: () => undefined, endTransition: () => undefined },
  };
  const seams = { ...defaultClassSelectionSeams, bannerSource: banner.source, admission: createAdmissionMemory() };
  const controller = new Controller(full, seams, page as never, inputs());
  return { controller, timers, room, navigated, deps: full, inputs, socketOf, banner };
}

describe('the class selection controller', () => {
  it.each([
    ['checking, for a student from the start', student(), () => undefined, 'checking', CHECKING_COVER_MS],
    [
      'entering, once the auto-connect is active',
      identityOf(AuthMode.Teacher, true, { ...TEACHER_PROFILE }, { accessToken: 'a', refreshToken: 'r' }),
      (c: ClassSelectionController) => c.autoConnectOptions().onAutoConnectStateObserved(true),
      'entering',
      ENTERING_COVER_MS,
    ],
  ] as const)(
    'the %s cover goes off after its time; the end of the screen cancels its timer',
    (_name, identity, raise, flag, ms) => {
      for (const stopEarly of [false, true]) {
        const h = harness(identity);
        const stop = h.controller.mount();
        raise(h.controller);
        expect(h.controller.get()[flag]).toBe(true);
        h.timers.advance(ms - 1);
        expect(h.controller.get()[flag]).toBe(true);
        if (stopEarly) {
          stop();
          expect(h.timers.count()).toBe(0);
        } else {
          h.timers.advance(1);
          expect(h.controller.get()[flag]).toBe(false);
        }
      }
    },
  );

  it('the route guard follows the socket’s room service of the latest sync and routes a joined room', async () => {
    const h = harness(student());
    const stop = h.controller.mount();
    h.controller.sync();
    const next = new FakeRoomService();
    h.controller.setInputs(h.inputs({ socket: h.socketOf(next) }));
    h.controller.sync();
    expect([h.room.listeners.size, next.listeners.size]).toEqual([0, 1]);
    next.state = { ...next.state, roomId: 5, roomCode: 'ROOM7', currentClientId: 'student-1' };
    next.listeners.forEach((listener) => listener(next.getRoomState()));
    for (let i = 0; i < 20; i += 1) {
      await flush();
      h.timers.advance(100);
    }
    expect(h.navigated).toContain('WaitingRoom');
    stop();
    expect(next.listeners.size).toBe(0);
  });

  it('a deep link joins once, when someone is signed in, however often the screen syncs', async () => {
    const h = harness(identityOf(AuthMode.Student, false, {}, null));
    const params = { source: 'deep-link', autoJoinCode: 'ROOM9' };
    h.controller.mount();
    h.controller.setInputs(h.inputs({ params }));
    h.controller.sync();
    await flush();
    expect(h.room.joinRoom).not.toHaveBeenCalled();
    for (let i = 0; i < 3; i += 1) {
      h.controller.setInputs(h.inputs({ params, identity: student() }));
      h.controller.sync();
      await flush();
    }
    expect(h.room.joinRoom.mock.calls.map((call) => call[1])).toEqual(['ROOM9']);
    expect(h.controller.get().entering).toBe(true);
  });

  it('a student’s session key is looked up once, then the watcher is configured and the auto-connect enabled', async () => {
    // The watcher's configurator lives as long as the page: a fresh module is a fresh page.
    vi.resetModules();
    const { ClassSelectionController: FreshController } = await import('./classSelectionController');
    const saveSession = vi.fn(async () => ({ sessionKey: 'sk-9' }));
    const identity = identityOf(AuthMode.Student, false, { ...STUDENT_PROFILE, sessionKey: '' }, null);
    const h = harness(
      identity,
      {
        studentSession: {
          getCurrentDeviceId: () => 'dev-1',
          saveSession,
          uploadAvatar: async () => null,
          deleteAvatar: async () => false,
        },
      },
      FreshController,
    );
    h.controller.mount();
    expect(h.controller.autoConnectOptions().enabled).toBe(false);
    for (let i = 0; i < 3; i += 1) {
      h.controller.sync();
      await flush();
    }
    expect(saveSession).toHaveBeenCalledTimes(1);
    expect(h.controller.get().credentials).toEqual({ sessionKey: 'sk-9', deviceId: 'dev-1' });
    expect(h.deps.configureWatcher).toHaveBeenCalledTimes(1);
    expect(h.deps.configureWatcher).toHaveBeenCalledWith(
      expect.objectContaining({ sessionKey: 'sk-9', deviceId: 'dev-1' }),
    );
    expect(h.controller.autoConnectOptions()).toMatchObject({ enabled: true, getSessionKey: expect.any(Function) });
    expect(h.controller.autoConnectOptions().getSessionKey()).toBe('sk-9');
  });

  it('the class banner asks for its rooms only once the student’s session key is known', async () => {
    let resolveSession: (session: { sessionKey: string }) => void = () => undefined;
    const saveSession = vi.fn(() => new Promise<{ sessionKey: string }>((resolve) => (resolveSession = resolve)));
    const identity = identityOf(AuthMode.Student, false, { ...STUDENT_PROFILE, sessionKey: '' }, null);
    const h = harness(identity, {
      studentSession: {
        getCurrentDeviceId: () => 'dev-1',
        saveSession,
        uploadAvatar: async () => null,
        deleteAvatar: async () => false,
      },
    });
    h.controller.mount();
    h.controller.sync();
    await flush();
    expect(h.controller.bannerScope().bannerOn).toBe(true);
    expect(h.banner.fetched).toEqual([]);
    resolveSession({ sessionKey: 'sk-9' });
    await flush();
    h.controller.sync();
    await flush();
    expect(h.banner.fetched).toEqual(['banner-token']);
  });
});

describe('a special room signing out', () => {
  const profile = { accountKind: 'special_room', UserName: '민수', sessionKey: 'ss_1', deviceId: 'dev-1' };
  it.each([
    ['cancelled', null, null, false, null],
    [
      'with a wrong PIN',
      'WRONGPIN1',
      new SpecialRoomLoginError('invalid_logout_pin'),
      false,
      'logout.error.invalidPin',
    ],
    ['with a PIN the service refuses otherwise', 'AB12CD34', new Error('offline'), false, 'error.generic'],
    ['with the right PIN', 'ab12cd34', null, true, null],
  ])('%s', async (_name, answer, refusal, signedOut, message) => {
    const verifyLogoutPin = vi.fn(async () => {
      if (refusal) throw refusal;
    });
    const prompt = vi.fn(async () => answer);
    const alert = { alert: vi.fn(), confirm: vi.fn(async () => true), hide: vi.fn(), prompt };
    const h = harness(identityOf(AuthMode.Student, false, profile, null), { alert, specialRoom: { verifyLogoutPin } });
    const SignOut = vi.fn(async () => true as const);
    const disconnect = vi.fn();
    h.controller.setInputs(h.inputs({ auth: { SignOut } as never, socket: { ...h.socketOf(h.room), disconnect } }));
    await h.controller.signOut();
    expect(prompt).toHaveBeenCalledWith(
      'screen.auth.specialRoomPin.logout.title',
      'screen.auth.specialRoomPin.logout.description',
      expect.objectContaining({
        secureTextEntry: true,
        confirmText: 'common.logout',
        confirmStyle: 'destructive',
        cancelText: 'common.cancel',
      }),
    );
    expect(verifyLogoutPin.mock.calls).toEqual(
      answer ? [[{ pin: answer, sessionKey: 'ss_1', deviceId: 'dev-1' }]] : [],
    );
    expect([SignOut.mock.calls.length, disconnect.mock.calls.length]).toEqual(signedOut ? [1, 1] : [0, 0]);
    expect(alert.alert.mock.calls).toEqual(message ? [['common.error', `screen.auth.specialRoomPin.${message}`]] : []);
    expect(alert.confirm).not.toHaveBeenCalled();
  });
});
