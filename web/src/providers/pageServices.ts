// How the page's registry makes each service: the room and class services of the room area, the feature sockets,
// the quiz and poll services of their own areas, and the WebRTC service with its collaborators. It composes the
// services with screen sharing, so it sits above both. The page loads it as a chunk of its own, after "app-ready" or
// when the first connection makes its services, so screen sharing stays off the start-up path. Single page thread.
import { getMonitoringConsent } from '../services/monitoring/consent';
import { monitoringLogger } from '../services/monitoring/monitoringLogger';
import { appEventBus } from '../services/bridge/appEventBus';
import { invoke } from '../services/bridge/invoke';
import { getPresentationSource } from '../screenshare/presentation/currentSource';
import { selectedSource } from '../screenshare/native-broadcast/sourceSelection';
import { authTokenSource } from '../services/contracts/authTokenSource';
import { cleanupRegistry, type CleanupResult } from '../services/contracts/cleanupOrchestrator';
import { ClassService } from '../services/room/classService';
import { overlayWindows } from '../services/overlays';
import { RoomService, type RoomServiceDeps } from '../services/room/roomService';
import {
  AppLauncherSocket,
  FileCollectionSocket,
  FileTransferSocket,
  LessonCollectionSocket,
  ScreenShareService,
  ShareUrlSocket,
  TouchControlSocket,
  UrlSessionSocket,
} from '../services/featureSockets';
import type { ServiceContext, ServiceFactories } from '../services/registry/serviceManager';
import { registerClassroomService } from '../services/contracts/classroomServices';
import { SettingsService } from '../services/settings';
import { assembleCollaborators, OrvelWebRTCService } from '../screenshare/orvel-webrtc';
import { registerMonitoringAuthority } from '../screenshare/monitoring/instance';
import { getGlobalScreenShareManager } from '../screenshare/manager/instance';
import { installLoadedScreenShare } from './loadedScreenShare';
import { pageRoomShare, registerPageShareCleanup } from './pageScreenShare';
import '../services/quiz/registration'; // the registry's quiz service
import '../services/poll/registration'; // the registry's poll service

// The telemetry consent as last read; the room service reads it synchronously when it builds its profile.
let consent: boolean | null = null;
const refreshConsent = () =>
  void getMonitoringConsent().then(
    (value) => void (consent = value),
    () => void (consent = null),
  );

// The page contexts' place in the clean-up order, last: what they cache of the user (the consent) is read afresh.
const refreshedContexts = async (): Promise<CleanupResult> => {
  refreshConsent();
  return { success: true, cleanedItems: ['consent'], failedItems: [], duration: 0 };
};
cleanupRegistry.register('Contexts', {
  cleanupForAppInit: refreshedContexts,
  cleanupForRoomExit: refreshedContexts,
  cleanupAll: refreshedContexts,
});
// This module is a chunk loaded after start-up, whose clean-up may have run already: the consent is read now.
refreshConsent();

installLoadedScreenShare({
  existingService: () => OrvelWebRTCService.existingInstance(),
  manager: getGlobalScreenShareManager,
});

// The page's one WebRTC service, reading the room through the room service. The class clean-up runs its lifecycle
// plans (room exit, class end, restart, share reset) and the share steps of the screen-share manager over it.
let realtimeMediaRegistered = false;
function webrtc(context: ServiceContext): OrvelWebRTCService {
  const service = makeWebrtc(context);
  if (!realtimeMediaRegistered) {
    realtimeMediaRegistered = true;
    registerClassroomService('realtimeMedia', {
      lifecycleCleanup: ({ scope }) => service.cleanupForLifecycleScope(scope),
    });
    registerPageShareCleanup();
    registerMonitoringAuthority({
      hostInRunningClass: () => {
        const state = context.service<RoomService>('room')?.getRoomState();
        return !!state?.isHost && !!state.classStarted;
      },
    });
  }
  return service;
}

function makeWebrtc(context: ServiceContext): OrvelWebRTCService {
  return OrvelWebRTCService.getInstance(
    {
      timers: context.timers,
      teacherSide: {
        roomSession: () => context.service<RoomService>('room')?.getRoomSession() ?? null,
        // A presented student's stream goes out in place of the screen; else the picker's choice is captured.
        presentationStream: () => getPresentationSource()?.stream ?? null,
        selectedSource,
      },
      room: () => {
        const state = context.service<RoomService>('room')?.getRoomState();
        return {
          roomId: state?.roomId ?? null,
          currentClientId: state?.currentClientId ?? null,
          clientIds: state?.clientIds ?? [],
          clients: (state?.clients ?? {}) as Record<string, Record<string, unknown>>,
          hostId: state?.hostId ?? null,
        };
      },
    },
    assembleCollaborators,
  );
}

// The teacher road hears the room's state (class start, runtime state) and the service's transmit results, once.
const hookedServices = new WeakSet<OrvelWebRTCService>();
function hookTeacherRoad(context: ServiceContext, service: OrvelWebRTCService): void {
  if (hookedServices.has(service)) return;
  const room = context.service<RoomService>('room');
  if (!room) return;
  hookedServices.add(service);
  room.subscribeToRoomState((state) => {
    if (service.getIsTeacher()) service.teacher.road.onRoomState(state);
  });
  const screenShare = context.service<ScreenShareService>('screenShare');
  if (screenShare) {
    service.teacher.transmitAck.ensureListener((callback) => screenShare.onScreenShareTransmitResponse(callback));
  }
}

function roomServiceDeps(context: ServiceContext): RoomServiceDeps {
  refreshConsent();
  // The stored mode is read ahead of the first join, which reads it synchronously.
  void SettingsService.getInstance().getNetworkMode();
  return {
    transport: context.transport,
    timers: context.timers,
    random: Math.random,
    log: context.log,
    monitor: ({ level, ...event }) => void monitoringLogger[level]({ module: 'room', ...event }),
    // The screen-share service is made right after the room service: membership news reach it through the registry.
    peers: {
      initialize: async (clientId, roomId, isTeacher, mode, serverUrl) => {
        const service = webrtc(context);
        await service.initialize(clientId, roomId, isTeacher, mode, serverUrl);
        hookTeacherRoad(context, service);
      },
      notifyParticipantJoined: (clientId) => webrtc(context).notifyParticipantJoined(clientId),
      notifyParticipantLeft: (clientId) => webrtc(context).notifyParticipantLeft(clientId),
      dispatchTeacherRejoinContextForStudents: (studentIds, source) =>
        webrtc(context).dispatchTeacherRejoinContextForStudents(studentIds, source),
      handleActiveStreamsOnJoin: (streams) =>
        context.service<ScreenShareService>('screenShare')?.handleActiveStreamsOnJoin(streams),
      ...pageRoomShare,
    },
    networkMode: () => SettingsService.getInstance().currentNetworkMode(),
    setNetworkMode: (mode) =>
      void SettingsService.getInstance()
        .setNetworkMode(mode)
        .catch((error: unknown) => context.log.warn('[RoomService] Failed to store the room network mode:', error)),
    localIp: () => invoke<string>('get_preferred_lan_ip'),
    diagnosticsConsent: () => consent,
    emitAppEvent: (name, data) => void appEventBus.emit(name, data),
    freshAuthToken: (timeoutMs) => authTokenSource.getFreshAuthToken(timeoutMs),
    ...context.roomWiring,
  };
}

const feature = (context: ServiceContext) => ({
  transport: context.transport,
  timers: context.timers,
  log: context.log,
});

export const pageServiceFactories: ServiceFactories = {
  room: (context) => {
    const room = new RoomService(roomServiceDeps(context));
    // The drawing over the screen is kept per room.
    overlayWindows.followRoom(() => room.getRoomState().roomId);
    return room;
  },
  class: (context) =>
    new ClassService({
      transport: context.transport,
      room: context.service<RoomService>('room')!,
      timers: context.timers,
      random: Math.random,
      log: context.log,
    }),
  screenShare: (context) =>
    new ScreenShareService({
      ...feature(context),
      room: context.service<RoomService>('room')!,
      projectionStreams: context.neighbours.projectionStreams,
    }),
  appLauncher: (context) => new AppLauncherSocket(feature(context)),
  lessonCollection: (context) => new LessonCollectionSocket(feature(context)),
  fileCollection: (context) => new FileCollectionSocket({ ...feature(context), random: Math.random }),
  fileTransfer: (context) => new FileTransferSocket(feature(context)),
  urlSession: (context) => new UrlSessionSocket(feature(context)),
  shareUrl: (context) => new ShareUrlSocket(feature(context)),
  touchControl: (context) => new TouchControlSocket(feature(context)),
  quiz: (context) => context.neighbours.quiz(context.transport),
  poll: (context) => context.neighbours.poll(context.transport),
};
