// A teacher's running share stops wherever the application ends its part in the class: the screen lock, the
// in-class expel, the class-end clean-up and the quit each reach the page's one screen-share manager through the
// application's own wiring. The manager is the real one over a recording WebRTC service; the shell is the fake
// bridge, so the quit's native clean-up of every capture session shows as `screenshare_cleanup_all`.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeOrvel, type FakeOrvel } from '../testing/fakeOrvel';
import { OrvelWebRTCService } from '../screenshare/orvel-webrtc/orvelWebRTCService';
import { getGlobalScreenShareManager } from '../screenshare/manager/instance';
import type { ShareServicePort, ShareSocketPort } from '../screenshare/manager/ports';
import { ActiveLoginService } from '../services/auth/activeLoginService';
import { ClassCleanupManager } from '../services/classroom/classCleanupManager';
import { installLoadedScreenShare } from '../providers/loadedScreenShare';
import { registerPageShareCleanup } from '../providers/pageScreenShare';
import { FakeTimers } from '../testing/fakeTimers';
import { onScreenLockChanged } from './root/App';
import { pageAppServices } from './root/pageAppServices';
import { createQuitController } from './quit/quitController';
import { pageQuitDeps } from './quit/pageQuitConfirmation';
import { createClassHandlers, type ClassHandlersDeps } from '../screens/landing/classHandlers';
import { advance } from '../testing/landingFakes';

const TEACHER = 'teacher-1';
const ROOM = 41;

// The WebRTC service as the manager drives it, recording its starts and stops.
function recordingService(
  record: string[],
): ShareServicePort & { onShareState(listener: unknown): () => void; attachShareManager(manager: unknown): void } {
  let sharing = false;
  return {
    isInitialized: () => true,
    getIsTeacher: () => true,
    initialize: async () => undefined,
    setTargetClientIds: () => undefined,
    startScreenShare: async () => ((sharing = true), record.push('service start'), true),
    stopScreenShare: async () => {
      record.push(sharing ? 'service stop' : 'service stop (idle)');
      sharing = false;
      return true;
    },
    getClientId: () => TEACHER,
    getSessionId: () => String(ROOM),
    destroy: async () => undefined,
    cleanupConnections: async () => undefined,
    onShareState: () => () => undefined,
    attachShareManager: () => undefined,
  };
}

function recordingSocket(record: string[]): ShareSocketPort {
  return {
    onScreenShareNotification: () => () => undefined,
    onScreenShareStopResponse: () => () => undefined,
    reportTransmitResult: () => true,
    stopScreenShare: (_client, _room, _ip, _port, reason, { stopOrigin }) => (
      record.push(`stop request ${reason} ${stopOrigin}`),
      true
    ),
  };
}

let fake: FakeOrvel;
// One service for the page's one manager, which keeps the service it was made with.
const record: string[] = [];
const service = recordingService(record);
const released: unknown[] = [];

beforeEach(async () => {
  fake = installFakeOrvel();
  record.length = 0;
  released.length = 0;
  vi.spyOn(OrvelWebRTCService, 'existingInstance').mockReturnValue(service as unknown as OrvelWebRTCService);
  vi.spyOn(OrvelWebRTCService, 'getInstance').mockReturnValue(service as unknown as OrvelWebRTCService);
  // The page's screen sharing as its chunk installs it once loaded.
  installLoadedScreenShare({
    existingService: () => OrvelWebRTCService.existingInstance(),
    manager: getGlobalScreenShareManager,
  });
  vi.spyOn(ActiveLoginService.prototype, 'release').mockImplementation(async (options) => void released.push(options));
  // A share runs: the manager bound as the in-class screen binds it, then started.
  const manager = getGlobalScreenShareManager();
  manager.updateSocketService(recordingSocket(record));
  manager.updateRoomStateManager({
    getState: () => ({ roomId: ROOM, currentClientId: TEACHER, clientIds: [TEACHER] }),
  });
  manager.setCurrentUserType('teacher');
  manager.initializeForClass();
  expect(await manager.startScreenShare()).toBe(true);
  expect(manager.getState().isSharing).toBe(true);
});

afterEach(async () => {
  await getGlobalScreenShareManager().resetState();
  vi.restoreAllMocks();
  fake.uninstall();
});

const sharing = () => getGlobalScreenShareManager().getState().isSharing;

function expelDeps(screenShare: ClassHandlersDeps['screenShare']): ClassHandlersDeps {
  const quiet = () => undefined;
  return {
    timers: new FakeTimers(),
    room: () => ({
      roomId: ROOM,
      roomCode: '123456',
      currentClientId: TEACHER,
      classStarted: true,
      clients: { [TEACHER]: { type: 'teacher' }, 'student-a': { type: 'student' } },
    }),
    isHost: () => true,
    isTeacher: () => true,
    leaveRoom: async () => undefined,
    quickCleanup: async () => undefined,
    classEndCleanup: async () => undefined,
    endClass: () => true,
    prepareTeacherHandoff: async () => true,
    endTeacherHandoff: async () => true,
    endWhiteboardTeacherSession: async () => undefined,
    beginHostExpelExit: quiet,
    transport: () => ({ sendMessage: () => true }),
    screenShare,
    navigation: { reset: quiet, currentRoute: () => 'Landing' },
    showMessage: quiet,
    hideMessage: quiet,
    emit: quiet,
    t: (key) => key,
    toast: quiet,
    dialogs: { alert: quiet, confirm: async () => true },
    log: { log: quiet, warn: quiet, error: quiet },
  };
}

describe('a running share stops', () => {
  it('when the screen locks', async () => {
    await onScreenLockChanged(pageAppServices(), { locked: true, source: 'screensaver-notification' });
    expect(record).toEqual(['service start', 'service stop', 'stop request user_stop user']);
    expect(sharing()).toBe(false);
  });

  it('when the teacher leaves with the expel', async () => {
    await createClassHandlers(expelDeps(pageAppServices().screenShare)).expel();
    expect(record).toEqual(['service start', 'service stop', 'stop request user_stop user']);
    expect(sharing()).toBe(false);
  });

  it('when the class ends, and the clean-up reports the step it ran', async () => {
    registerPageShareCleanup();
    const result = await ClassCleanupManager.performClassEndCleanup();
    expect(record.slice(0, 2)).toEqual(['service start', 'service stop']);
    expect(result.cleaned).toContain('screen-share-class-end');
    expect(result.failed).not.toContain('screen-share-class-end');
    expect(sharing()).toBe(false);
  });

  it('when the application quits: stop, the native clean-up of every session, and the lease released', async () => {
    const timers = new FakeTimers();
    // The sign-in store keeps its own real-time waits; it is not what this test is about.
    const controller = createQuitController({ ...pageQuitDeps(), timers, persistSignIn: async () => undefined });
    controller.requestQuit();
    let done = false;
    void controller.confirm().then(() => void (done = true));
    // The bridge answers on later turns of the event loop; the quit's own waits run on the fake clock.
    for (let step = 0; step < 100 && !done; step += 1) {
      await new Promise((resolve) => setImmediate(resolve));
      await advance(timers, 100);
    }
    expect(done).toBe(true);
    expect(record).toEqual(['service start', 'service stop', 'stop request user_stop user']);
    expect(sharing()).toBe(false);
    const commands = fake.calls.map((call) => call.command);
    expect(commands).toContain('screenshare_cleanup_all');
    expect(commands.indexOf('screenshare_cleanup_all')).toBeLessThan(commands.indexOf('confirm_quit'));
    expect(released).toHaveLength(1);
  });
});

describe('the pre-leave stop reports what happened', () => {
  it.each([
    ['a stop the service refuses', false, { ack: false, timedOut: false }],
    ['a stop the service acknowledges', true, { ack: true, timedOut: false }],
  ])('%s', async (_name, answer, expected) => {
    registerPageShareCleanup();
    vi.spyOn(service, 'stopScreenShare').mockResolvedValue(answer);
    expect(await ClassCleanupManager.preLeaveStopAck()).toEqual(expected);
  });
});
