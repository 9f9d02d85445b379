// Entering a class room from class selection: by hand from the banner, by the pre-class auto-connect, or to recover
// an interrupted class. One join at a time; a deep-link intent keeps other rooms' auto-connects and recoveries out;
// the recovery record is written only after the service accepted the join. Page thread only.
import type { AdmissionMemory } from '../../services/room/admissionSource';
import type { RecoveryRecord, RecoveryRecordInput } from '../../services/auth/sessionRecoveryHelper';
import type { ToastType } from '../../services/notifications/toastStore';
import { roomProfileOf, type Identity, clientIdOf } from './identity';

export type JoinSource = 'manual-join' | 'auto-connect' | 'recovery';
export type IntentDecision = 'admit' | 'suppress-recovery' | 'ignore-auto-connect';

export const ALREADY_JOINING = 'Already joining';
const NO_AUTH_TOKEN = 'No auth token';
export const ROOM_GONE_MESSAGE = 'Selected class room no longer available before JOIN_ROOM';
export const JOIN_LOG = {
  probeFailed: '[ClassSelection] Recovery room probe failed; attempting JOIN_ROOM as source of truth:',
  satisfiedIgnored: '[ClassSelection] 중복 참여 시도 실패 무시 (이미 입장 만족):',
  manualBusy: '[ClassSelection] 서버가 바빠 수동 입장을 미룸, 다시 누르도록 안내:',
  busy: '[ClassSelection] 서버가 바빠 입장을 미룸, 다시 시도:',
  failed: '[ClassSelection] 원탭 참여 실패:',
};

export interface JoinIntent {
  roomCode: string;
  epoch: number;
}

// At most one active intent: a deep link that is being carried out.
export function createJoinIntents() {
  let active: JoinIntent | null = null;
  let epoch = 0;
  return {
    activate(roomCode: string): JoinIntent {
      epoch += 1;
      active = { roomCode, epoch };
      return active;
    },
    settle(intent: JoinIntent): void {
      if (active && active.epoch === intent.epoch) active = null;
    },
    active: (): JoinIntent | null => active,
    decide(roomCode: string, source: JoinSource): IntentDecision {
      if (!active || active.roomCode === roomCode || source === 'manual-join') return 'admit';
      return source === 'recovery' ? 'suppress-recovery' : 'ignore-auto-connect';
    },
  };
}

type JoinIntents = ReturnType<typeof createJoinIntents>;

export interface JoinedState {
  roomId: number | string | null;
  roomCode: string | null;
  classStarted: boolean;
  currentClientId: string | null;
  isHost?: boolean;
}

// The room service as far as it is there: its state (null before the socket made one).
interface RoomPort {
  getRoomState(): JoinedState;
}

// Joining through the room service, connecting the socket for the client first when needed.
type JoinRoom = (
  clientId: string,
  roomCode: string,
  token: string | null,
  profile: Record<string, unknown>,
  options: { source: JoinSource },
) => Promise<JoinedState>;

interface TransportView {
  isActuallyConnected(): boolean;
  isCurrentlyReconnecting(): boolean;
  getCurrentRoomCode(): string | null;
  isInRoom(): boolean;
}

export type RecoveryPort = {
  getSession(): Promise<RecoveryRecord | null>;
  saveSession(input: RecoveryRecordInput): Promise<boolean>;
  clearSession(options?: { preserveTeacherRecoveryAuth?: boolean }): Promise<boolean>;
  isReconnectAttempting(roomCode: string): Promise<boolean>;
  clearReconnectAttempting(): Promise<void>;
};

export interface JoinFlowDeps {
  identity(): Identity;
  room(): RoomPort | null;
  joinRoom: JoinRoom;
  transport(): TransportView | null;
  recovery: RecoveryPort;
  intents: JoinIntents;
  admission: AdmissionMemory;
  // Whether the banner lists the room, after a forced refresh.
  bannerListsRoom(roomCode: string): Promise<boolean>;
  // Whether the room exists at the service; throws when it cannot tell.
  probeRoomExists(roomCode: string): Promise<boolean>;
  discardTransport(reason: string): Promise<void>;
  routeGuard(state: JoinedState, admissionSource: string | null): Promise<unknown>;
  transition: { start(message: string, subMessage: string, kind: 'cosmic'): void; end(): void };
  toast(type: ToastType, key: string): void;
  recordJoinFailed(extra: { roomCode: string; source: JoinSource }): void;
  setAdmissionBusy(busy: boolean): void;
  log: Pick<Console, 'info' | 'warn' | 'error'>;
}

// A failure the user has already been told about.
class NotifiedError extends Error {
  readonly notified = true;
}

const isServerBusy = (error: unknown) =>
  typeof error === 'object' && error !== null && (error as { serverBusy?: unknown }).serverBusy === true;

export function createJoinFlow(deps: JoinFlowDeps) {
  let joining = false;
  let joiningRoom: string | null = null;

  async function isRoomSatisfied(roomCode: string): Promise<boolean> {
    const transport = deps.transport();
    const room = deps.room();
    if (!transport || !room || !transport.isActuallyConnected()) return false;
    const state = room.getRoomState();
    if (state.roomCode === roomCode && (transport.isInRoom() || (joining && joiningRoom === roomCode))) return true;
    if (transport.getCurrentRoomCode() === roomCode) {
      if (transport.isInRoom() || transport.isActuallyConnected() || transport.isCurrentlyReconnecting()) return true;
    }
    const saved = await deps.recovery.getSession();
    return saved?.roomCode === roomCode && (await deps.recovery.isReconnectAttempting(roomCode));
  }

  async function isAvailable(roomCode: string, source: JoinSource, identity: Identity): Promise<boolean> {
    if (identity.kind !== 'student') return true;
    if (await deps.bannerListsRoom(roomCode)) return true;
    if (source === 'manual-join') return false;
    try {
      return await deps.probeRoomExists(roomCode);
    } catch (error) {
      if (source !== 'recovery') return false;
      deps.log.warn(JOIN_LOG.probeFailed, error instanceof Error ? error.message : error);
      return true;
    }
  }

  async function join(roomCode: string, source: JoinSource): Promise<JoinedState | null> {
    const decision = deps.intents.decide(roomCode, source);
    if (decision === 'ignore-auto-connect') return null;
    if (decision === 'suppress-recovery') {
      await deps.recovery.clearSession();
      await deps.recovery.clearReconnectAttempting();
      await deps.discardTransport('deep_link_admission_superseded_recovery');
      return null;
    }
    if (joining) throw new Error(ALREADY_JOINING);
    joining = true;
    joiningRoom = roomCode;
    let transitionShown = false;
    try {
      const room = deps.room();
      if (room && (await isRoomSatisfied(roomCode))) {
        const state = room.getRoomState();
        await deps.routeGuard(state, deps.admission.read(roomCode) ?? source);
        return state;
      }
      const identity = deps.identity();
      if (!(await isAvailable(roomCode, source, identity))) {
        deps.recordJoinFailed({ roomCode, source });
        deps.toast('error', 'classSelection.classRoomModal.joinError');
        throw new NotifiedError(ROOM_GONE_MESSAGE);
      }
      deps.transition.start('classSelection.classRoomModal.joining', '', 'cosmic');
      transitionShown = true;
      const teacher = identity.kind === 'teacher';
      if (teacher && source === 'recovery' && !identity.accessToken) throw new Error(NO_AUTH_TOKEN);
      const clientId = clientIdOf(identity);
      const profile = roomProfileOf(identity, 'join');
      const saved = source === 'recovery' ? await deps.recovery.getSession() : null;
      const joined = await deps.joinRoom(clientId, roomCode, teacher ? identity.accessToken : null, profile, {
        source,
      });
      if (source === 'manual-join') deps.admission.markManualJoin(roomCode);
      const admissionSource = deps.admission.resolveJoinSource(
        roomCode,
        source,
        saved?.roomCode === roomCode ? saved.admissionSource : undefined,
      );
      await deps.recovery.saveSession({
        roomCode,
        roomId: joined.roomId ?? undefined,
        userType: teacher ? 'teacher' : 'student',
        clientId,
        profile,
        ...(teacher ? { teacherRecoveryAuth: identity.recoveryTokens } : {}),
        ...(admissionSource ? { admissionSource } : {}),
      });
      deps.admission.remember(roomCode, admissionSource ?? source);
      deps.setAdmissionBusy(false);
      await deps.routeGuard(joined, admissionSource ?? source);
      return joined;
    } catch (error) {
      if (source !== 'manual-join' && (await isRoomSatisfied(roomCode).catch(() => false))) {
        deps.log.info(JOIN_LOG.satisfiedIgnored, error instanceof Error ? error.message : error);
        return null;
      }
      if (isServerBusy(error)) {
        if (source === 'manual-join') {
          deps.log.warn(JOIN_LOG.manualBusy, error);
          deps.toast('warning', 'classSelection.classRoomModal.joinBusy');
        } else {
          deps.log.warn(JOIN_LOG.busy, error);
          deps.setAdmissionBusy(true);
        }
      } else {
        if (!(error instanceof NotifiedError)) deps.toast('error', 'classSelection.classRoomModal.joinError');
        deps.log.error(JOIN_LOG.failed, error instanceof Error ? error.message : error);
      }
      throw error;
    } finally {
      if (transitionShown) deps.transition.end();
      joining = false;
      joiningRoom = null;
    }
  }

  return { join, isRoomSatisfied, isJoining: () => joining, joiningRoom: () => joiningRoom };
}
