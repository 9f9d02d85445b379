// The screen wired to the sign-in provider, a socket provider whose room service is a fake, the navigation service
// and the transition controller: what a teacher and a student see and what their buttons reach.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppServicesProvider, type AppServices } from '../../ui/appServices/appServices';
import { createTransitionController, TransitionProvider } from '../../ui/transitions';
import '../../testing/fakeNativeStores';
import { installFakeOrvel, type FakeOrvel } from '../../testing/fakeOrvel';
import { FakeTimers } from '../../testing/fakeTimers';
import { MemoryKeyValueStore } from '../../testing/memoryKeyValueStore';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import { LocaleProvider } from '../../providers/LocaleProvider';
import { createLocaleState } from '../../i18n/localeState';
import { jwt, scriptedAuthDeps } from '../../testing/scriptedAuthDeps';
import { AuthController } from '../../services/auth/provider/authController';
import { AuthProvider } from '../../providers/AuthProvider';
import { AuthMode, type Profile } from '../../services/auth/provider/profiles';
import { SocketProvider } from '../../providers/SocketProvider';
import type { SocketConnectionDeps } from '../../services/registry/socketConnection';
import { initialRoomState, type RoomState } from '../../services/room/roomState';
import { createAdmissionMemory } from '../../services/room/admissionSource';
import { resetStorageHelperForTests } from '../../services/storage/storageHelper';
import { createNavigationService, type NavigationState } from '../../ui/navigationService';
import { ClassSelection } from './ClassSelection';
import type { ClassSelectionDeps } from './classSelectionDeps';
import { defaultClassSelectionSeams, type ClassSelectionSeams } from './seams';
import {
  FakeRecoveryStore,
  flush,
  quietLog,
  STUDENT_PROFILE,
  TEACHER_PROFILE,
} from '../../testing/classSelectionFakes';

let fake: FakeOrvel;
beforeEach(() => {
  localStorage.clear();
  fake = installFakeOrvel();
  resetStorageHelperForTests({ now: () => Date.now(), sleep: async () => undefined });
});
afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.restoreAllMocks();
});

class FakeRoomService {
  state: RoomState = initialRoomState();
  listeners = new Set<(state: RoomState) => void>();
  createRoom = vi.fn(async (clientId: string) => this.enter(clientId, 'ABC123', true));
  joinRoom = vi.fn(async (clientId: string, roomCode: string) => this.enter(clientId, roomCode, false));
  getRoomState = () => ({ ...this.state });
  subscribeToRoomState = (listener: (state: RoomState) => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  private enter(clientId: string, roomCode: string, isHost: boolean): RoomState {
    this.state = { ...this.state, roomId: 5, roomCode, isHost, currentClientId: clientId };
    for (const listener of this.listeners) listener(this.getRoomState());
    return this.getRoomState();
  }
}

function socketDeps(room: FakeRoomService, timers: FakeTimers): SocketConnectionDeps {
  let connectedAs: string | null = null;
  const instance = {
    transport: {},
    roomService: room,
    classService: null,
    screenShareService: null,
    urlSession: null,
    shareUrl: null,
  };
  return {
    timers,
    log: quietLog(),
    monitor: () => undefined,
    registry: () =>
      ({
        initializeServices: async () => undefined,
        getSocketInstance: () => instance,
        cleanupForFreshAttempt: async () => undefined,
      }) as never,
    connectionManager: () => ({
      ensureConnection: async (clientId: string) => void (connectedAs = clientId),
      isConnected: () => connectedAs !== null,
      getCurrentClientId: () => connectedAs,
      cleanupForFreshAttempt: async () => undefined,
    }),
    handler: () =>
      ({
        handleDisconnection: async () => undefined,
        isExplicitLeaveInProgress: () => false,
        markSignOutTransportClosure: () => undefined,
        clearSignOutTransportClosure: () => undefined,
      }) as never,
    emitAppEvent: () => undefined,
    onAppEvent: () => () => undefined,
    disposeSignalingClientReference: () => undefined,
    disposeSocketBridgeReference: () => undefined,
    signedIn: () => ({ profile: {}, accessToken: null }),
  };
}

function screenDeps(timers: FakeTimers, overrides: Partial<ClassSelectionDeps> = {}) {
  const toasts: string[] = [];
  const deps: ClassSelectionDeps = {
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
    toast: (type, message) => void toasts.push(`${type}:${message}`),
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
    ...overrides,
  };
  return { deps, toasts };
}

async function mount(mode: AuthMode, profile: Profile, seams: Partial<ClassSelectionSeams> = {}) {
  const timers = new FakeTimers();
  const controller = new AuthController(scriptedAuthDeps([]));
  const room = new FakeRoomService();
  const { deps, toasts } = screenDeps(timers);
  const resets: NavigationState[] = [];
  let current: { name: string; params?: unknown } = { name: 'ClassSelection' };
  const navigation = createNavigationService({ timers, nextFrame: (fn) => fn(), doc: () => document, log: quietLog() });
  navigation.setNavigationRef({
    isReady: () => true,
    navigate: (name, params) => void (current = { name, params }),
    goBack: () => undefined,
    canGoBack: () => false,
    reset: (state) => {
      resets.push(state);
      current = state.routes[state.index];
    },
    getCurrentRoute: () => current,
  });
  const view = render(
    <HalvThemeProvider store={new MemoryKeyValueStore()}>
      <LocaleProvider state={createLocaleState(new MemoryKeyValueStore())}>
        <AuthProvider controller={controller}>
          <SocketProvider deps={socketDeps(room, timers)}>
            <AppServicesProvider services={{ navigation } as unknown as AppServices}>
              <TransitionProvider controller={createTransitionController(timers)}>
                <ClassSelection
                  deps={deps}
                  seams={{ ...defaultClassSelectionSeams, admission: createAdmissionMemory(), ...seams }}
                />
              </TransitionProvider>
            </AppServicesProvider>
          </SocketProvider>
        </AuthProvider>
      </LocaleProvider>
    </HalvThemeProvider>,
  );
  await act(async () => {
    await controller.restore();
    await flush();
    const token = mode === AuthMode.Teacher ? { accessToken: jwt(3600, 't'), refreshToken: 'refresh-t' } : null;
    controller.update({ authMode: mode, isAuthenticated: token !== null, isInitializing: false, profile, token });
    await flush();
  });
  const advance = async (ms: number) => {
    for (let t = 0; t < ms; t += 100) {
      await act(async () => {
        timers.advance(100);
        await flush();
      });
    }
  };
  return { view, room, deps, toasts, resets, navigation, advance, current: () => current };
}

describe('class selection screen', () => {
  it('a teacher creates a class room and lands on its waiting room', async () => {
    const t = await mount(AuthMode.Teacher, { ...TEACHER_PROFILE });
    expect(screen.getByTestId('screen-ClassSelection').dataset.role).toBe('teacher');
    await act(async () => {
      fireEvent.click(screen.getByTestId('class-selection-create'));
      await flush(60);
    });
    expect(t.room.createRoom).toHaveBeenCalledWith(
      'teacher-17',
      expect.any(String),
      expect.objectContaining({ type: 'teacher', schoolId: '1001' }),
    );
    expect(t.deps.recovery.saveSession).toHaveBeenCalledWith(
      expect.objectContaining({ roomCode: 'ABC123', userType: 'teacher' }),
    );
    expect(t.resets[0]).toEqual({
      index: 0,
      routes: [
        { name: 'WaitingRoom', params: { roomId: 5, roomCode: 'ABC123', isHost: true, clientId: 'teacher-17' } },
      ],
    });
    expect(t.toasts).toEqual(['info:수업을 만들었습니다']);
  });

  it('a student sees the join button, the open class rooms, and joins one by hand', async () => {
    const bannerSource = {
      getTokens: async () => ({ bannerToken: 'b' }),
      invalidate: () => undefined,
      fetchRooms: async () => ({ rooms: [{ roomId: 5, roomCode: 'ROOM7', hostName: '김선생', clientCount: 3 }] }),
    };
    const t = await mount(AuthMode.Student, { ...STUDENT_PROFILE }, { bannerSource });
    expect(screen.getByTestId('screen-ClassSelection').dataset.role).toBe('student');
    expect(screen.queryByTestId('class-selection-create')).toBeNull();
    expect(screen.getByTestId('class-selection-join').textContent).toBe('수업 코드로 참여');
    expect(t.deps.configureWatcher).toHaveBeenCalledTimes(1);
    expect(t.deps.configureWatcher).toHaveBeenCalledWith(
      expect.objectContaining({ sessionKey: 'sk-1', deviceId: 'dev-1', proxyBaseUrl: 'http://svc/api/v1/proxy' }),
    );

    await t.advance(3_300); // the checking cover ends
    expect(screen.queryByTestId('class-selection-checking')).toBeNull();
    fireEvent.click(within(screen.getByTestId('class-banner')).getByRole('button'));
    await act(async () => {
      fireEvent.click(screen.getByTestId('class-room-ROOM7'));
      await flush(60);
    });
    expect(t.room.joinRoom).toHaveBeenCalledWith(
      expect.stringMatching(/^student-/),
      'ROOM7',
      null,
      expect.objectContaining({ type: 'student' }),
    );
    await t.advance(500);
    expect(t.current()).toMatchObject({
      name: 'WaitingRoom',
      params: { roomCode: 'ROOM7', admissionSource: 'manual-join' },
    });
  });
});

describe('class selection support', () => {
  it('opens the application support dialog and closes it again', async () => {
    await mount(AuthMode.Teacher, { ...TEACHER_PROFILE });
    expect(screen.queryByTestId('support-dialog')).toBeNull();
    await act(async () => void fireEvent.click(screen.getByTestId('class-selection-support')));
    const dialog = screen.getByTestId('support-dialog');
    expect(dialog.textContent).toContain('기술 지원');
    await act(async () => void fireEvent.click(within(dialog).getByRole('button')));
    expect(screen.queryByTestId('support-dialog')).toBeNull();
  });
});
