// `useScreenShare` as the class-room screens call it: its inputs gathered from the page's providers (socket, sign-in,
// toasts, catalogue) and its one manager.
import { useMemo } from 'react';
import { useLocale } from '../providers/LocaleProvider';
import { AuthMode } from '../services/auth/provider/profiles';
import { useAuth } from '../providers/AuthProvider';
import { realTimers } from '../services/http/timers';
import { recordMonitoringEvent } from '../services/monitoring/monitoringLogger';
import { DisconnectionHandler } from '../services/registry/disconnectionHandler';
import { useSocket } from '../providers/SocketProvider';
import { useNotification } from './useNotification';
import { OrvelWebRTCService } from '../screenshare/orvel-webrtc/orvelWebRTCService';
import { getGlobalScreenShareManager } from '../screenshare/manager/instance';
import type { ShareSocketPort } from '../screenshare/manager/ports';
import { useScreenShare, type HookAuthMode, type ScreenShareHookInputs } from './useScreenShare';

const MODES: Record<AuthMode, HookAuthMode> = {
  [AuthMode.Teacher]: 'teacher',
  [AuthMode.Student]: 'student',
  [AuthMode.Whiteboard]: 'whiteboard',
  [AuthMode.BrowserReceiver]: 'browser-receiver',
};

export function usePageScreenShare(roomState: ScreenShareHookInputs['roomState']) {
  const { socket } = useSocket();
  const { authMode, isAuthenticated, profile } = useAuth();
  const { showInfo, showError } = useNotification();
  const { t } = useLocale();
  // The sign-in layer keeps the name as `UserName`; older records carried `userName`.
  const named = profile?.UserName ?? profile?.userName;
  const userName = typeof named === 'string' && named ? named : null;
  const socketInputs = useMemo<ScreenShareHookInputs['socket']>(
    () =>
      socket
        ? {
            screenShareService: (socket.screenShareService as ShareSocketPort | null) ?? null,
            roomService: (socket.roomService as { getRoomState(): never } | null) ?? null,
            transport: socket.transport as unknown as NonNullable<ScreenShareHookInputs['socket']>['transport'],
          }
        : null,
    [socket],
  );
  return useScreenShare({
    manager: getGlobalScreenShareManager(),
    socket: socketInputs,
    roomState,
    auth: { authMode: MODES[authMode], isAuthenticated, userName },
    toast: { info: (message) => showInfo(message), error: (message) => showError(message) },
    t,
    timers: realTimers,
    isExplicitLeaveInProgress: () => DisconnectionHandler.getInstance().isExplicitLeaveInProgress(),
    recordError: (code, message, extra) =>
      void recordMonitoringEvent('error', 'ScreenShare', code, message, new Error(message), {
        reason: String(extra.reason),
        extra,
      }),
    getSoloMode: () => OrvelWebRTCService.getInstance().getIsSoloMode(),
  });
}
