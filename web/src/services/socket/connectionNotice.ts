// The connection notice: whether the screens should show that the link to the service is degraded. It appears
// only when trouble lasts 1 s, and once shown stays at least 2 s and until 3 s after it appeared, so a short
// flicker of the socket never flashes a banner. Leaving the room hides it at once.
//
// Inputs come from the socket (degraded) and the room services (in room, recovering, explicit leave); the banner
// subscribes. Listeners hear only changes of visibility. Single page thread; timers are injected.
import { realTimers, type Timers } from '../http/timers';

export interface ConnectionNoticeInputs {
  inRoom: boolean;
  socketDegraded: boolean;
  roomRecovering: boolean;
  explicitLeave: boolean;
}

export type ConnectionNoticeListener = (visible: boolean) => void;

const NOTICE_SHOW_DELAY_MS = 1_000;
const NOTICE_MIN_VISIBLE_MS = 2_000;
const NOTICE_HOLD_AFTER_SHOWN_MS = 3_000;

export interface ConnectionNotice {
  setSocketDegraded(degraded: boolean): void;
  setRoomRecovering(recovering: boolean): void;
  setInRoom(inRoom: boolean): void;
  setExplicitLeave(explicitLeave: boolean): void;
  getInputs(): ConnectionNoticeInputs;
  getSnapshot(): boolean; // visible
  subscribe(listener: ConnectionNoticeListener): () => void;
}

export function createConnectionNotice(timers: Timers = realTimers, log: Pick<Console, 'error'> = console) {
  const inputs: ConnectionNoticeInputs = {
    inRoom: false,
    socketDegraded: false,
    roomRecovering: false,
    explicitLeave: false,
  };
  let visible = false;
  let shownAt = 0;
  let showTimer: unknown = null;
  let hideTimer: unknown = null;
  const listeners = new Set<ConnectionNoticeListener>();

  const cancelShow = () => {
    if (showTimer !== null) timers.clearTimeout(showTimer);
    showTimer = null;
  };
  const cancelHide = () => {
    if (hideTimer !== null) timers.clearTimeout(hideTimer);
    hideTimer = null;
  };

  function setVisible(next: boolean): void {
    if (visible === next) return;
    visible = next;
    for (const listener of [...listeners]) {
      try {
        listener(visible);
      } catch (error) {
        log.error('[connectionNotice] listener failed:', error);
      }
    }
  }

  function evaluate(): void {
    if (!inputs.inRoom || inputs.explicitLeave) {
      cancelShow();
      cancelHide();
      setVisible(false);
      return;
    }
    if (inputs.socketDegraded || inputs.roomRecovering) {
      cancelHide();
      if (!visible && showTimer === null) {
        showTimer = timers.setTimeout(() => {
          showTimer = null;
          shownAt = timers.now();
          setVisible(true);
        }, NOTICE_SHOW_DELAY_MS);
      }
      return;
    }
    cancelShow();
    if (visible && hideTimer === null) {
      const wait = Math.max(NOTICE_MIN_VISIBLE_MS, shownAt + NOTICE_HOLD_AFTER_SHOWN_MS - timers.now());
      hideTimer = timers.setTimeout(() => {
        hideTimer = null;
        setVisible(false);
      }, wait);
    }
  }

  const update = (change: Partial<ConnectionNoticeInputs>) => {
    Object.assign(inputs, change);
    evaluate();
  };

  const notice: ConnectionNotice = {
    setSocketDegraded: (socketDegraded) => update({ socketDegraded }),
    setRoomRecovering: (roomRecovering) => update({ roomRecovering }),
    setInRoom: (inRoom) => update(inRoom ? { inRoom } : { inRoom, socketDegraded: false, roomRecovering: false }),
    setExplicitLeave: (explicitLeave) => update({ explicitLeave }),
    getInputs: () => ({ ...inputs }),
    getSnapshot: () => visible,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
  return notice;
}

// The page's notice.
export const connectionNotice: ConnectionNotice = createConnectionNotice();
