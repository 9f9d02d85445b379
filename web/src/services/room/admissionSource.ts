// How the current class room was entered, kept in memory for the page: the admission source of one room code
// ("auto-connect" or "manual-join"), and the room codes a student entered by hand. The class-selection screen
// records them when a join succeeds; the waiting room and the pre-class auto-connect read them back.
// Single page thread.

type AdmissionSource = 'auto-connect' | 'manual-join';

const isAdmissionSource = (value: unknown): value is AdmissionSource =>
  value === 'auto-connect' || value === 'manual-join';

export interface AdmissionMemory {
  // Keeps an admission source for the room code; any other source for a different code forgets the kept one.
  remember(roomCode: string, source: string | null | undefined): void;
  // The source kept for this room code, or null.
  read(roomCode: string | null | undefined): AdmissionSource | null;
  isAutoConnect(roomCode: string | null | undefined): boolean;
  // "auto-connect" and "manual-join" stand as they are; any other source ("recovery") takes the source that the
  // saved session remembered for the room, else the one kept here.
  resolveJoinSource(roomCode: string, source: string, sessionSource?: unknown): AdmissionSource | null;
  forget(): void;
  markManualJoin(roomCode: string): void;
  wasManuallyJoined(roomCode: string | null | undefined): boolean;
}

export function createAdmissionMemory(): AdmissionMemory {
  let kept: { roomCode: string; source: AdmissionSource } | null = null;
  const manual = new Set<string>();
  const memory: AdmissionMemory = {
    remember(roomCode, source) {
      if (isAdmissionSource(source)) kept = { roomCode, source };
      else if (kept && kept.roomCode !== roomCode) kept = null;
    },
    read: (roomCode) => (kept && roomCode && kept.roomCode === roomCode ? kept.source : null),
    isAutoConnect: (roomCode) => memory.read(roomCode) === 'auto-connect',
    resolveJoinSource(roomCode, source, sessionSource) {
      if (isAdmissionSource(source)) return source;
      if (isAdmissionSource(sessionSource)) return sessionSource;
      return memory.read(roomCode);
    },
    forget() {
      kept = null;
    },
    markManualJoin: (roomCode) => void manual.add(roomCode),
    wasManuallyJoined: (roomCode) => !!roomCode && manual.has(roomCode),
  };
  return memory;
}

// The page's memory.
export const admissionMemory: AdmissionMemory = createAdmissionMemory();
