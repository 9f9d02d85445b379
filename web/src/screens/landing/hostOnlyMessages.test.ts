// Every classroom message that acts on a student's machine, handed to the student's page as the service relays it:
// from the room's host it is acted on; stamped with a classmate it changes nothing and leaves one warning line.
// (File offers and room closures are checked the same way in the receiver's sender table and the room service's
// stand-in test.)
import { describe, expect, it, vi } from 'vitest';
import { MsgType } from '../../services/socket/msgTypes';
import { TouchControlSocket } from '../../services/featureSockets/touchControlSocket';
import type { SharedUrlEntry } from '../../services/featureSockets/shareUrlSocket';
import { PollService } from '../../services/poll/pollService';
import { newPollConfig } from '../../services/poll/model';
import { QuizService } from '../../services/quiz/quizService';
import { PresentationRequests } from '../../screenshare/presentation/presentationRequest';
import { answerShareRestart } from '../../screenshare/manager/shareRestart';
import { FakeFeatureTransport } from '../../testing/fakeFeatureTransport';
import { FakeTimers } from '../../testing/fakeTimers';
import { DrawingSessions, type DrawingSessionDeps } from './drawing/drawingSessions';
import { advance, FakeBlocker } from '../../testing/landingFakes';
import { blockerTexts } from './landingSeams';
import { answerLaunchRequest } from './share/apps/studentLaunch';
import { startStudentLinks, type StudentLinkSocket } from './share/links/studentLinks';
import { createTouchControlStudent } from './touchControlStudent';

const HOST = 'teacher-1';
const ME = 'student-1';
const CLASSMATE = 'student-2';
const ROOM = 7;

interface Page {
  warnings: unknown[][];
  hostId: () => string;
  log: { log: () => void; warn: (...args: unknown[]) => void; error: () => void };
}

function page(): Page {
  const warnings: unknown[][] = [];
  const warn = (...args: unknown[]) => void warnings.push(args);
  return { warnings, hostId: () => HOST, log: { log: () => undefined, warn, error: () => undefined } };
}

// Each message: delivers one copy stamped with `fromId` (or unstamped) and says whether the page acted on it.
type Deliver = (p: Page, fromId: string | undefined) => Promise<boolean>;

const sharedLink: Deliver = async (p, fromId) => {
  const timers = new FakeTimers();
  let deliver: (entry: SharedUrlEntry) => void = () => undefined;
  const socket: StudentLinkSocket = {
    onUrlShared: (callback) => ((deliver = callback), () => undefined),
    sendUrlResult: vi.fn(),
  };
  const openInApp = vi.fn();
  const openExternal = vi.fn(async () => undefined);
  startStudentLinks({
    lookup: () => socket,
    timers,
    roomId: () => ROOM,
    hostId: p.hostId,
    openExternal,
    openInApp,
    announce: vi.fn(),
    log: p.log,
  });
  timers.advance(100);
  deliver({
    sharedUrlId: 1,
    url: 'https://learn.example/',
    name: 'lesson',
    type: 'normal',
    faviconUrl: null,
    autoLoginConfig: null,
    smartLoginConfig: null,
    pinRoomConfig: null,
    browserType: 'default',
    sharedBy: fromId,
    sharedByProfile: null,
    sharedAt: '',
    fromId,
  });
  await Promise.resolve();
  return openInApp.mock.calls.length + openExternal.mock.calls.length > 0;
};

const appLaunch: Deliver = async (p, fromId) => {
  const focus = vi.fn(async () => undefined);
  await answerLaunchRequest(
    {
      window: { unminimize: async () => undefined, show: async () => undefined, focus },
      sendLaunchResult: async () => undefined,
      notify: vi.fn(),
      log: p.log,
      t: (key) => key,
      hostId: p.hostId,
    },
    { roomId: ROOM, appId: 'tovanta-self', fromId },
  );
  return focus.mock.calls.length > 0;
};

const controlRequest: Deliver = async (p, fromId) => {
  const timers = new FakeTimers();
  const transport = new FakeFeatureTransport();
  const blocker = new FakeBlocker();
  const student = createTouchControlStudent({
    socket: new TouchControlSocket({ transport, timers, log: p.log }),
    blocker,
    timers,
    inShell: () => true,
    texts: () => blockerTexts((key) => key),
    log: p.log,
    hostId: p.hostId,
  });
  student.setIdentity(ROOM, ME);
  const stop = student.start();
  transport.success(MsgType.TOUCH_CONTROL, {
    roomId: ROOM,
    enabled: true,
    options: { lockScreen: true },
    targetStudents: [],
    revision: 1,
    fromId,
  });
  await advance(timers, 100);
  stop();
  return blocker.enabled.length > 0;
};

const drawingOnOwnScreen: Deliver = async (p, fromId) => {
  const show = vi.fn(async () => 'OPENED');
  const overlay = {
    show,
    hide: async () => undefined,
    setSyncCallbacks: vi.fn(),
    clearSyncCallbacks: vi.fn(),
    setBidirectionalMode: vi.fn(),
    receiveRemoteStroke: vi.fn(),
    receiveRemoteImageAdd: vi.fn(),
    receiveRemoteImageUpdate: vi.fn(),
    receiveRemoteImageDelete: vi.fn(),
    receiveRemoteClear: vi.fn(),
    receiveRemoteUndo: vi.fn(),
  };
  const deps: DrawingSessionDeps = {
    selfId: () => ME,
    isHost: () => false,
    hostId: p.hostId,
    nameOf: (id) => id,
    overlay: () => overlay,
    socketReady: () => true,
    sendSocket: () => true,
    channel: { isOpen: () => false, prepare: () => undefined, send: () => false },
    ownAspectRatio: () => 16 / 10,
    viewport: () => ({ width: 1000, height: 500 }),
    receiverRect: () => null,
    focusedId: () => null,
    focus: () => undefined,
    ask: async () => false,
    toast: () => undefined,
    now: () => 0,
    t: (key) => key,
    log: p.log,
  };
  // A stamped copy claims the host in its own field: only the service's stamp tells who really sent it.
  await new DrawingSessions(deps).onAction({
    action: 'request-permission',
    scenario: 'student-screen',
    senderClientId: fromId === undefined ? undefined : HOST,
    fromId,
    targetClientId: ME,
    screenOwnerClientId: ME,
  });
  return show.mock.calls.length > 0;
};

const shareRestart: Deliver = async (p, fromId) => {
  const share = {
    getNetworkMode: () => 'webrtc_p2p',
    getState: () => ({ isSharing: true }),
    fullRestartP2PScreenShare: vi.fn(async () => true),
    startScreenShare: vi.fn(async () => true),
    stopScreenShare: vi.fn(async () => true),
  };
  answerShareRestart(share, { status: 'success', data: { roomId: ROOM, fromId } }, p, new FakeTimers());
  return share.fullRestartP2PScreenShare.mock.calls.length > 0;
};

const quizStart: Deliver = async (p, fromId) => {
  const transport = new FakeFeatureTransport();
  const quiz = new QuizService({ transport, timers: new FakeTimers(), log: p.log });
  quiz.setRoom(ROOM, HOST);
  const view = {
    id: 'q1',
    revision: 1,
    savedRevision: 0,
    status: 'open',
    config: { title: 'T', questions: [], durationSeconds: 0, shuffle: 'none' },
    startedAt: 0,
    serverTime: 1000,
    participantCount: 2,
    submittedCount: 0,
  };
  transport.success(MsgType.CLASSROOM_QUIZ, { roomId: ROOM, generation: 1, view, fromId });
  return quiz.getState() !== null;
};

const pollStart: Deliver = async (p, fromId) => {
  const transport = new FakeFeatureTransport();
  const poll = new PollService({ transport, timers: new FakeTimers(), log: p.log });
  poll.setRoom(ROOM, HOST);
  const snapshot = {
    pollId: 'p1',
    roomId: ROOM,
    revision: 1,
    status: 'open',
    config: newPollConfig(),
    startedAt: 0,
    serverTime: 1000,
    participantCount: 2,
    respondedCount: 0,
    eligible: true,
  };
  transport.success(MsgType.CLASSROOM_POLL, {
    roomId: ROOM,
    generation: 1,
    view: { ownResponseVersion: 0, snapshot },
    fromId,
  });
  return poll.getState() !== null;
};

const presentation: Deliver = async (p, fromId) => {
  const transport = new FakeFeatureTransport();
  const requests = new PresentationRequests(new FakeTimers(), p);
  requests.attach(transport);
  transport.success(MsgType.STUDENT_PRESENTATION, {
    roomId: ROOM,
    active: true,
    sessionId: 's1',
    studentId: CLASSMATE,
    revision: 1,
    fromId,
  });
  return requests.getState().active;
};

// The service's own state pushes carry no sender and are taken; relayed orders without one are not.
const MESSAGES: [string, Deliver, 'service state' | 'relayed'][] = [
  ['Shared link', sharedLink, 'relayed'],
  ['App launch', appLaunch, 'relayed'],
  ['Control request', controlRequest, 'relayed'],
  ['Drawing request', drawingOnOwnScreen, 'relayed'],
  ['Share restart', shareRestart, 'relayed'],
  ['Quiz', quizStart, 'service state'],
  ['Poll', pollStart, 'service state'],
  ['Presentation', presentation, 'service state'],
];

const hostOnlyWarnings = (p: Page) =>
  p.warnings.filter((args) => String(args[0]).includes("not from the room's host ignored"));

describe("messages that act on a student's machine", () => {
  it.each(MESSAGES)(
    '%s: acted on from the host, ignored and logged once from a classmate',
    async (name, deliver, kind) => {
      const fromHost = page();
      expect(await deliver(fromHost, HOST)).toBe(true);
      expect(hostOnlyWarnings(fromHost)).toEqual([]);

      const fromClassmate = page();
      expect(await deliver(fromClassmate, CLASSMATE)).toBe(false);
      expect(hostOnlyWarnings(fromClassmate)).toEqual([
        [`[HostOnly] ${name} not from the room's host ignored:`, { sender: CLASSMATE, host: HOST }],
      ]);

      const unstamped = page();
      expect(await deliver(unstamped, undefined)).toBe(kind === 'service state');
    },
  );
});
