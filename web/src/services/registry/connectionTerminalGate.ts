// The connection terminal gate: whether the current end of the connection was explicit (a leave, a sign-out) or
// abnormal and recoverable, so that recovery code can tell them apart. Single page thread.
import { realTimers, type Timers } from '../http/timers';

type TerminalKind = 'none' | 'explicit-terminal' | 'abnormal-recoverable';

interface TerminalOwner {
  owner?: string;
  attemptId?: string | number | null;
}

interface TerminalSnapshot {
  kind: TerminalKind;
  reason: string | null;
  openedAt: number | null;
  owner: string;
  attemptId: string | number | null;
}

const closed = (): TerminalSnapshot => ({ kind: 'none', reason: null, openedAt: null, owner: 'none', attemptId: null });

function createConnectionTerminalGate(timers: Pick<Timers, 'now'> = realTimers) {
  let snapshot = closed();
  const open = (kind: TerminalKind, reason: string, owner: TerminalOwner = {}) => {
    snapshot = {
      kind,
      reason,
      openedAt: timers.now(),
      owner: owner.owner ?? 'none',
      attemptId: owner.attemptId ?? null,
    };
  };
  return {
    openExplicitTerminal: (reason: string, owner?: TerminalOwner) => open('explicit-terminal', reason, owner),
    openAbnormalRecoverable: (reason: string, owner?: TerminalOwner) => open('abnormal-recoverable', reason, owner),
    // The reason of the close is only for the log of whoever closes it.
    close: (_reason?: string) => {
      snapshot = closed();
    },
    getSnapshot: (): TerminalSnapshot => ({ ...snapshot }),
    isExplicitTerminalActive: () => snapshot.kind === 'explicit-terminal',
    isAbnormalRecoverableActive: () => snapshot.kind === 'abnormal-recoverable',
  };
}

export type ConnectionTerminalGate = ReturnType<typeof createConnectionTerminalGate>;

// The page's gate.
export const connectionTerminalGate: ConnectionTerminalGate = createConnectionTerminalGate();
