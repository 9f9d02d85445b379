// Leaving and ending the class from the in-class screen: the leave itself (refused when it was not the user's
// while a teacher's class runs), the host's confirm with the expel choice or the whiteboard alert, the expel,
// ending the class, and what happens when the class has ended. Free of React; page thread only; timers injected.
import type { Timers } from '../../services/http/timers';
import type { AlertButton, AlertOptions } from '../../ui/appAlert';
import type { ToastType } from '../../services/notifications/toastStore';
import { sendExpelKicks, studentIdsOf, type ExpelSendOutcome, type ExpelTransport } from './expelStudents';

const TAG = '[useClassHandlers]';
export const HOME_ROUTE = 'ClassSelection';
export const CLASS_ENDED_NAVIGATE_MS = 300;
export const END_CLASS_REASON = 'normal_end';
/** Emitted with {roomId, text} when this screen saw its class end. */
export const CLASS_ENDED_EVENT = 'class-ended';
export const NON_USER_LEAVE_REFUSED = `${TAG}  Blocking non-user teacher leave during active class`;
export const EXPEL_CODES = {
  shareStopFailed: 'TEACHER_LEAVE_EXPEL_SHARE_STOP_FAILED',
  noTransport: 'TEACHER_LEAVE_EXPEL_NO_TRANSPORT',
  sendTimeout: 'TEACHER_LEAVE_EXPEL_SEND_TIMEOUT',
} as const;

/** The room as the handlers read it: the screen's current room state. */
export interface HandlerRoom {
  roomId: number | null;
  roomCode: string | null;
  currentClientId: string | null;
  classStarted: boolean;
  clients: Record<string, Record<string, unknown>>;
}

export interface ClassEndedNotice {
  reason?: unknown;
  endedBy?: unknown;
  endedByProfile?: unknown;
}

export interface ClassHandlersDeps {
  timers: Timers;
  room(): HandlerRoom;
  isHost(): boolean;
  /** A teacher is signed in on this machine. */
  isTeacher(): boolean;
  leaveRoom(): Promise<void>;
  quickCleanup(): Promise<unknown>;
  classEndCleanup(): Promise<unknown>;
  endClass(roomId: number, endedBy: string, reason: string): boolean;
  prepareTeacherHandoff(roomId: number, whiteboardClientId: string): Promise<boolean>;
  endTeacherHandoff(roomId: number): Promise<boolean>;
  /** Ends the teacher session on the whiteboard device; runs in the background. */
  endWhiteboardTeacherSession(whiteboardClientId: string, profile: Record<string, unknown>): Promise<unknown>;
  beginHostExpelExit(roomId: number): void;
  transport(): ExpelTransport | null;
  screenShare: { isSharing(): boolean; stopScreenShare(): Promise<unknown> };
  navigation: { reset(route: string, params?: unknown): void; currentRoute(): string | undefined };
  showMessage(text: string): void;
  hideMessage(): void;
  emit(name: string, detail: unknown): void;
  t(key: string, ...args: unknown[]): string;
  toast(type: ToastType, message: string): void;
  dialogs: {
    alert(title: string, message: string, buttons?: AlertButton[], options?: AlertOptions): void;
    confirm(title: string, message: string): Promise<boolean>;
  };
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

export interface LeaveOptions {
  userInitiated?: boolean;
  message?: string;
}

const isWhiteboard = (id: string, profile: Record<string, unknown>) =>
  profile?.clientKind === 'whiteboard_receiver' || id.startsWith('whiteboard-');

export function classEndedTextKey(reason: unknown): string {
  if (reason === 'host_disconnect') return 'screen.class.waiting.notification.classEndedHostDisconnect';
  if (reason === 'emergency_stop') return 'screen.class.waiting.notification.classEndedEmergency';
  return 'screen.class.waiting.notification.classEnded';
}

function enderName(notice: ClassEndedNotice): string {
  const profile = notice.endedByProfile as Record<string, unknown> | null | undefined;
  const name = profile && typeof profile.userName === 'string' ? profile.userName : '';
  return name || (typeof notice.endedBy === 'string' ? notice.endedBy : '');
}

export function createClassHandlers(deps: ClassHandlersDeps) {
  const { t, log } = deps;
  let classEndedTimer: unknown = null;

  async function leave(options: LeaveOptions = {}): Promise<boolean> {
    deps.emit('live-mode-changed', false);
    deps.emit('teacher-info-changed', null);
    if (options.userInitiated === false && deps.isTeacher() && deps.room().classStarted) {
      log.warn(NON_USER_LEAVE_REFUSED);
      return false;
    }
    deps.showMessage(options.message ?? t('monitoring.cleaningUp'));
    try {
      await deps.leaveRoom();
    } catch (error) {
      log.warn(`${TAG} Leave failed, running the quick clean-up:`, error);
      await deps
        .quickCleanup()
        .catch((cleanupError: unknown) => log.warn(`${TAG} Quick clean-up failed:`, cleanupError));
    } finally {
      if (deps.navigation.currentRoute() !== 'JoinClass') deps.navigation.reset(HOME_ROUTE);
      deps.hideMessage();
    }
    return true;
  }

  async function expel(): Promise<ExpelSendOutcome | null> {
    const room = deps.room();
    if (room.roomId === null) return null;
    if (deps.screenShare.isSharing()) {
      try {
        await deps.screenShare.stopScreenShare();
      } catch (error) {
        log.warn(`${TAG} ${EXPEL_CODES.shareStopFailed}`, error);
      }
    }
    const transport = deps.transport();
    if (!transport) {
      log.warn(`${TAG} ${EXPEL_CODES.noTransport}`);
      return null;
    }
    const students = studentIdsOf(room.clients);
    deps.beginHostExpelExit(room.roomId);
    deps.toast('info', t('monitoring.leaveWithExpelToast', { count: students.length }));
    const outcome = await sendExpelKicks(transport, room.roomId, students, deps.timers);
    if (outcome.timedOut)
      log.warn(`${TAG} ${EXPEL_CODES.sendTimeout}`, { students: students.length, sent: outcome.sent });
    return outcome;
  }

  // Keep the class on the whiteboard (hand it over and leave), or end it there (expel, end the hand-off and the
  // whiteboard's teacher session, then leave).
  function whiteboardAlert(roomId: number, whiteboardId: string, profile: Record<string, unknown>): Promise<void> {
    return new Promise<void>((resolve) => {
      const keep = async () => {
        try {
          if (!(await deps.prepareTeacherHandoff(roomId, whiteboardId))) throw new Error('handoff refused');
        } catch (error) {
          log.warn(`${TAG} Whiteboard handoff failed:`, error);
          deps.toast('error', t('monitoring.whiteboardHandoffFailed'));
          return;
        }
        await leave({ userInitiated: true });
      };
      const end = async () => {
        await expel();
        try {
          if (!(await deps.endTeacherHandoff(roomId))) throw new Error('handoff end refused');
        } catch (error) {
          log.warn(`${TAG} Whiteboard end failed:`, error);
          deps.toast('error', t('monitoring.whiteboardEndFailed'));
          return;
        }
        void deps
          .endWhiteboardTeacherSession(whiteboardId, profile)
          .catch((error: unknown) => log.warn(`${TAG} Whiteboard teacher session end failed:`, error));
        await leave({ userInitiated: true });
      };
      deps.dialogs.alert(t('monitoring.leaveClass'), t('monitoring.leaveClassWithWhiteboardGuide'), [
        { text: t('common.cancel'), style: 'cancel', onPress: () => resolve() },
        { text: t('monitoring.endClass'), style: 'destructive', onPress: () => void end().finally(resolve) },
        { text: t('monitoring.keepOnWhiteboard'), onPress: () => void keep().finally(resolve) },
      ]);
    });
  }

  // The leave button: the host is asked (with the expel choice, on by default), a participant too.
  function requestLeave(): Promise<void> {
    const room = deps.room();
    const host = deps.isHost();
    const whiteboard = host
      ? Object.entries(room.clients).find(([id, profile]) => isWhiteboard(id, profile))
      : undefined;
    if (host && whiteboard && room.roomId !== null) return whiteboardAlert(room.roomId, whiteboard[0], whiteboard[1]);
    return new Promise<void>((resolve) => {
      let expelChosen = true;
      const confirmed = async () => {
        if (host && expelChosen) await expel();
        await leave({ userInitiated: true });
      };
      deps.dialogs.alert(
        t('monitoring.leaveClass'),
        t('monitoring.confirmLeaveClass'),
        [
          { text: t('common.cancel'), style: 'cancel', onPress: () => resolve() },
          { text: t('common.leave'), style: 'destructive', onPress: () => void confirmed().finally(resolve) },
        ],
        host
          ? {
              checkbox: {
                value: true,
                label: t('monitoring.leaveWithExpelCheckbox'),
                hint: t('monitoring.leaveWithExpelHint'),
                onChange: (value) => void (expelChosen = value),
              },
            }
          : {},
      );
    });
  }

  async function requestEndClass(): Promise<void> {
    if (!(await deps.dialogs.confirm(t('monitoring.endClass'), t('monitoring.confirmEndClass')))) return;
    const room = deps.room();
    deps.toast('info', t('monitoring.endingClass'));
    try {
      const sent = room.roomId !== null && deps.endClass(room.roomId, room.currentClientId ?? '', END_CLASS_REASON);
      if (!sent) deps.toast('error', t('monitoring.failedToEndClass'));
    } catch (error) {
      log.error(`${TAG} End class failed:`, error);
      deps.toast('error', t('monitoring.errorDuringEndClass'));
    }
  }

  // The class is over: tell why, drop the teacher from the title bar, note the end (a room closed after it is an
  // ended class, not an absent teacher), clean up the class's services and go back to the waiting room.
  function onClassEnded(notice: ClassEndedNotice): void {
    if (classEndedTimer !== null) return;
    const room = deps.room();
    const text = t(classEndedTextKey(notice.reason), { name: enderName(notice) });
    deps.toast('info', text);
    deps.emit('teacher-info-changed', null);
    deps.emit(CLASS_ENDED_EVENT, { roomId: room.roomId, text });
    void deps.classEndCleanup().catch((error: unknown) => log.warn(`${TAG} Class end clean-up failed:`, error));
    const params = { roomId: room.roomId, roomCode: room.roomCode, clientId: room.currentClientId };
    classEndedTimer = deps.timers.setTimeout(
      () => deps.navigation.reset('WaitingRoom', params),
      CLASS_ENDED_NAVIGATE_MS,
    );
  }

  return {
    leave,
    expel,
    requestLeave,
    requestEndClass,
    onClassEnded,
    dispose(): void {
      if (classEndedTimer !== null) deps.timers.clearTimeout(classEndedTimer);
    },
  };
}

export type ClassHandlers = ReturnType<typeof createClassHandlers>;
