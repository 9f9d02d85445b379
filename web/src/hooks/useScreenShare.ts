// `useScreenShare`: how class-room screens use screen sharing. It binds the global manager to the current socket
// services and room (and readies it for each new class), mirrors the manager's state, shows the share's messages, retries a student's failed share up to
// three times, answers the service's restart request and offers the share actions. Page thread; timers injected.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Timers } from '../services/http/timers';
import type { ActiveStreamRecord, UserType } from '../screenshare/manager/activeStreams';
import type { ManagerState, GlobalScreenShareManager } from '../screenshare/manager/globalScreenShareManager';
import type { RoomStatePort, ShareSocketPort } from '../screenshare/manager/ports';
import { answerShareRestart } from '../screenshare/manager/shareRestart';

export const ERROR_DELAY_MS = 300;
export const SAME_ERROR_WINDOW_MS = 5_000;
export const AUTO_RETRY_DELAY_MS = 1_000;
export const MAX_AUTO_RETRIES = 3;
export const MANUAL_RETRY_DELAY_MS = 500;
export const REQUEST_SCREEN_SHARE_RESTART = 33;

export const HOOK_TEXTS = {
  cancelled: '화면 공유가 취소되었습니다.',
  reconnecting: (n: number) => `화면 공유 재연결 중... (${n}/${MAX_AUTO_RETRIES})`,
  exhausted: '화면 공유 연결에 실패했습니다. 수업에서 나갑니다.',
} as const;

// A student's errors that the hook retries by itself.
const RETRYABLE = ['화면 캡처', '화면 공유 중지 실패', '화면 공유를 사용할 수 없습니다', '화면 공유 연결에 실패'];

export type HookAuthMode = 'teacher' | 'student' | 'browser-receiver' | 'whiteboard';

export interface ScreenShareHookInputs {
  manager: GlobalScreenShareManager;
  /** The socket provider's current services. */
  socket: {
    screenShareService: ShareSocketPort | null;
    roomService: { getRoomState(): ReturnType<RoomStatePort['getState']> & { hostId?: string | null } } | null;
    transport: { onMessageType(msgType: number, handler: (envelope: unknown) => void): () => void } | null;
  } | null;
  roomState: {
    roomId: number | null;
    currentClientId: string | null;
    clients?: Record<string, unknown>;
    clientIds?: string[];
  } | null;
  auth: { authMode: HookAuthMode; isAuthenticated: boolean; userName: string | null };
  toast: { info(message: string): void; error(message: string): void };
  t: (key: string) => string;
  timers: Timers;
  isExplicitLeaveInProgress: () => boolean;
  recordError: (eventCode: string, message: string, extra: Record<string, unknown>) => void;
  getSoloMode?: () => boolean;
}

export interface ScreenShareHookResult {
  isSharing: boolean;
  soloMode: boolean;
  isRequesting: boolean;
  lastStopDisposition: ManagerState['lastStopDisposition'];
  error: string | null;
  activeStreams: ActiveStreamRecord[];
  canRetry: boolean;
  isAvailable: boolean;
  startScreenShare(): Promise<boolean>;
  stopScreenShare(): Promise<boolean>;
  freezeScreenShare(): Promise<boolean>;
  unfreezeScreenShare(): Promise<boolean>;
  retryScreenShare(): Promise<boolean>;
}

/** What the screen compares to decide whether the list changed visibly. */
export function visibleStreamsSignature(list: ActiveStreamRecord[]): string {
  return [...list]
    .sort((a, b) => (a.clientId < b.clientId ? -1 : a.clientId > b.clientId ? 1 : 0))
    .map((s) =>
      [
        s.clientId,
        s.stream ? 1 : 0,
        s.stream?.id ?? '',
        s.networkMode ?? '',
        s.multicastIp ?? '',
        s.multicastPort ?? '',
        s.startedAt ?? '',
      ].join('|'),
    )
    .join('||');
}

export function userTypeFor(auth: ScreenShareHookInputs['auth']): UserType {
  if ((auth.authMode === 'teacher' && auth.isAuthenticated) || auth.authMode === 'whiteboard') return 'teacher';
  if ((auth.authMode === 'student' && auth.userName) || auth.authMode === 'browser-receiver') return 'student';
  return null;
}

export function useScreenShare(inputs: ScreenShareHookInputs): ScreenShareHookResult {
  const { manager, socket, roomState, auth, timers } = inputs;
  const latest = useRef(inputs);
  latest.current = inputs;
  const [state, setState] = useState<ManagerState>(() => manager.getState());
  const [canRetry, setCanRetry] = useState(false);
  const [soloMode, setSoloMode] = useState(false);
  // Every change of the manager's error, counted, so that an error that comes back between two renders still counts.
  const [errorEvent, setErrorEvent] = useState<{ error: string | null; seq: number }>(() => ({
    error: manager.getState().error,
    seq: 0,
  }));
  const retries = useRef(0);
  const retryTimer = useRef<unknown>(null);
  const autoRetryRunning = useRef(false);
  const lastShown = useRef<{ error: string; at: number } | null>(null);
  const roomRef = useRef(roomState);
  roomRef.current = roomState;
  const userType = userTypeFor(auth);

  // Binding
  const screenShareService = socket?.screenShareService ?? null;
  const roomService = socket?.roomService ?? null;
  useEffect(() => {
    manager.updateSocketService(screenShareService);
  }, [manager, screenShareService]);
  useEffect(() => {
    if (roomService) manager.updateRoomStateManager({ getState: () => roomService.getRoomState() });
  }, [manager, roomService]);
  const roomId = roomState?.roomId ?? null;
  const ownId = roomState?.currentClientId ?? null;
  useEffect(() => {
    if (roomId === null || !ownId) return;
    manager.updateRoomStateManager({
      getState: () => ({
        roomId,
        currentClientId: ownId,
        clients: roomRef.current?.clients,
        clientIds: roomRef.current?.clientIds,
      }),
    });
  }, [manager, roomId, ownId]);
  useEffect(() => {
    manager.setCurrentUserType(userType);
  }, [manager, userType]);
  // A new class starts without the previous one's stop records, error or cancel.
  useEffect(() => {
    if (roomId !== null && userType) manager.initializeForClass();
  }, [manager, roomId, userType]);

  // State mirror
  useEffect(() => {
    let wasCancelled = manager.getState().userCancelled;
    let seenError = manager.getState().error;
    return manager.subscribe((next) => {
      if (next.error !== seenError) {
        seenError = next.error;
        setErrorEvent((previous) => ({ error: next.error, seq: previous.seq + 1 }));
      }
      setState((previous) => ({
        ...next,
        activeStreams:
          visibleStreamsSignature(previous.activeStreams) === visibleStreamsSignature(next.activeStreams)
            ? previous.activeStreams
            : next.activeStreams,
      }));
      setSoloMode(Boolean(latest.current.getSoloMode?.()));
      if (next.userCancelled && !wasCancelled) latest.current.toast.info(HOOK_TEXTS.cancelled);
      wasCancelled = next.userCancelled;
    });
  }, [manager]);

  const clearRetryTimer = useCallback(() => {
    if (retryTimer.current !== null) latest.current.timers.clearTimeout(retryTimer.current);
    retryTimer.current = null;
  }, []);

  // Errors
  const { error, seq } = errorEvent;
  useEffect(() => {
    if (!error) {
      if (autoRetryRunning.current) return;
      retries.current = 0;
      setCanRetry(false);
      clearRetryTimer();
      return;
    }
    const handle = timers.setTimeout(() => {
      const now = latest.current.timers.now();
      if (latest.current.isExplicitLeaveInProgress()) return;
      const shown = lastShown.current;
      if (shown && shown.error === error && now - shown.at < SAME_ERROR_WINDOW_MS) return;
      lastShown.current = { error, at: now };
      const student = userTypeFor(latest.current.auth) === 'student';
      if (!student || !RETRYABLE.some((part) => error.includes(part))) {
        latest.current.toast.error(error);
        setCanRetry(true);
        return;
      }
      if (retries.current < MAX_AUTO_RETRIES) {
        retries.current += 1;
        latest.current.toast.info(HOOK_TEXTS.reconnecting(retries.current));
        clearRetryTimer();
        retryTimer.current = latest.current.timers.setTimeout(() => {
          retryTimer.current = null;
          // The retry's own clearing is not the user's: the count and the error record stay for the next round.
          autoRetryRunning.current = true;
          lastShown.current = null;
          manager.clearError();
          void manager.startScreenShare().finally(() => {
            autoRetryRunning.current = false;
          });
        }, AUTO_RETRY_DELAY_MS);
        return;
      }
      latest.current.toast.error(HOOK_TEXTS.exhausted);
      latest.current.recordError('SCREENSHARE_TRANSPORT_FAILED', 'Student screen share auto-retry exhausted', {
        reason: 'student_auto_retry_exhausted',
        maxRetries: MAX_AUTO_RETRIES,
        lastError: error,
      });
      retries.current = 0;
    }, ERROR_DELAY_MS);
    return () => timers.clearTimeout(handle);
  }, [error, seq, manager, timers, clearRetryTimer]);

  useEffect(() => clearRetryTimer, [clearRetryTimer]);

  // Restart request (students): only from the room's current host.
  const transport = socket?.transport ?? null;
  useEffect(() => {
    if (!transport || userType !== 'student') return;
    const gate = { hostId: () => roomService?.getRoomState().hostId ?? null, log: console };
    return transport.onMessageType(REQUEST_SCREEN_SHARE_RESTART, (envelope) =>
      answerShareRestart(manager, envelope, gate, latest.current.timers),
    );
  }, [transport, roomService, userType, manager]);

  // Actions
  const startScreenShare = useCallback(() => manager.startScreenShare(), [manager]);
  const stopScreenShare = useCallback(() => manager.stopScreenShare(), [manager]);
  const toggleFreeze = useCallback(
    async (freeze: boolean) => {
      const { toast, t } = latest.current;
      try {
        const ok = freeze ? await manager.freezeScreenShare() : await manager.unfreezeScreenShare();
        if (ok) toast.info(t(freeze ? 'screen.share.paused' : 'screen.share.resumed'));
        else toast.error(t(freeze ? 'errors.screenShare.freezeFailed' : 'errors.screenShare.unfreezeFailed'));
        return ok;
      } catch {
        toast.error(t(freeze ? 'errors.screenShare.freezeFailed' : 'errors.screenShare.unfreezeFailed'));
        return false;
      }
    },
    [manager],
  );
  const freezeScreenShare = useCallback(() => toggleFreeze(true), [toggleFreeze]);
  const unfreezeScreenShare = useCallback(() => toggleFreeze(false), [toggleFreeze]);
  const retryScreenShare = useCallback(async () => {
    setCanRetry(false);
    lastShown.current = null;
    manager.clearError();
    await new Promise<void>((resolve) => latest.current.timers.setTimeout(resolve, MANUAL_RETRY_DELAY_MS));
    return manager.startScreenShare();
  }, [manager]);

  return {
    isSharing: state.isSharing,
    soloMode,
    isRequesting: state.isRequesting,
    lastStopDisposition: state.lastStopDisposition,
    error: state.error,
    activeStreams: state.activeStreams,
    canRetry,
    isAvailable: manager.isAvailable(),
    startScreenShare,
    stopScreenShare,
    freezeScreenShare,
    unfreezeScreenShare,
    retryScreenShare,
  };
}
