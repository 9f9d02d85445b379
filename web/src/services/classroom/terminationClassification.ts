// Why a peer or a share was torn down, as one of nine categories: whether the teardown is final ("terminate") or the
// peer may come back ("reattach"), and what a final teardown left behind. Pure helpers.

type TerminationCategory =
  | 'participant-left'
  | 'class-end'
  | 'track-ended'
  | 'permission-revoked'
  | 'native-stop'
  | 'app-background'
  | 'receiver-zero'
  | 'connection-failure'
  | 'full-reset'
  | 'unknown';

// Between the words of a pattern: nothing, "_", ":" or "-".
const SEP = '[_:-]?';
const pattern = (...words: string[]) => words.join(SEP);

const CATEGORIES: { category: TerminationCategory; terminal: boolean; patterns: string[] }[] = [
  {
    category: 'participant-left',
    terminal: true,
    patterns: [
      pattern('participant', 'left'),
      'notifyparticipantleft',
      'handleparticipantleft',
      pattern('room', 'exit'),
    ],
  },
  {
    category: 'class-end',
    terminal: true,
    patterns: [pattern('class', 'end'), pattern('room', 'closed'), pattern('service', 'destroy'), 'destroy'],
  },
  {
    category: 'track-ended',
    terminal: true,
    patterns: [pattern('track', 'ended'), pattern('screen', 'share', 'ended'), 'ended'],
  },
  { category: 'permission-revoked', terminal: true, patterns: ['permission', 'revoke', 'denied'] },
  {
    category: 'native-stop',
    terminal: true,
    patterns: [
      pattern('native', 'stop'),
      pattern('broadcast', 'cleanup'),
      pattern('stop', 'screen', 'share'),
      pattern('screen', 'share', 'stopped'),
    ],
  },
  { category: 'app-background', terminal: false, patterns: ['background', 'appstate'] },
  {
    category: 'receiver-zero',
    terminal: false,
    patterns: [pattern('receiver', '0'), pattern('receiver', 'zero'), pattern('zero', 'receiver')],
  },
  {
    category: 'connection-failure',
    terminal: false,
    patterns: ['recovery', 'disconnected', pattern('connection', 'failed'), pattern('connection', 'closed'), 'grace'],
  },
  { category: 'full-reset', terminal: true, patterns: [pattern('full', 'reset'), 'cleanupconnections', 'reset'] },
];

const MATCHERS = CATEGORIES.map(({ category, terminal, patterns }) => ({
  category,
  terminal,
  regex: new RegExp(patterns.join('|'), 'i'),
}));

export interface TerminationClassification {
  reason: string;
  normalizedReason: string;
  terminal: boolean;
  category: TerminationCategory;
  useCase: 'terminate' | 'reattach';
  categoryTerminal: boolean;
}

export function classifyTerminationReason(
  reason: unknown,
  options: { terminalOverride?: boolean } = {},
): TerminationClassification {
  const text = typeof reason === 'string' ? reason : reason === undefined || reason === null ? '' : String(reason);
  const normalizedReason = text.trim().toLowerCase();
  const match = MATCHERS.find(({ regex }) => regex.test(normalizedReason));
  const categoryTerminal = match?.terminal ?? false;
  const terminal = typeof options.terminalOverride === 'boolean' ? options.terminalOverride : categoryTerminal;
  return {
    reason: text,
    normalizedReason,
    terminal,
    category: match?.category ?? 'unknown',
    useCase: terminal ? 'terminate' : 'reattach',
    categoryTerminal,
  };
}

export const isTerminalClassification = (classification: TerminationClassification | null | undefined): boolean =>
  !!classification && (classification.terminal || classification.categoryTerminal);

// Callers look at the residue once more after this delay before reporting it.
export const TERMINATION_RESIDUE_RECHECK_MS = 1_000;

export interface TerminationSnapshot {
  authority?: { baselineAuthorityKey?: unknown; baselineContractSessionId?: unknown } | null;
  activeLane?: unknown;
  activeLaneContractSessionId?: unknown;
  teacherShareSessionId?: unknown;
  teacherShareContractSessionId?: unknown;
  recvIngressContractSessionId?: unknown;
  nativeOwner?: { active?: boolean } | null;
  peerArtifacts?: readonly string[];
  streamArtifacts?: readonly string[];
  projectionResidue?: readonly string[];
  thumbnailContracts?: readonly string[];
}

export interface ClearedParts {
  baselineAuthorityCleared?: boolean;
  primaryLaneCleared?: boolean;
  shareLaneCleared?: boolean;
  recvIngressCleared?: boolean;
  nativeOwnerCleared?: boolean;
  peerArtifactsCleared?: boolean;
  streamArtifactsCleared?: boolean;
  projectionResidueCleared?: boolean;
  thumbnailContractsCleared?: boolean;
}

const present = (value: unknown) => value !== undefined && value !== null && value !== '';

export function checkTerminationResidue(
  snapshot: TerminationSnapshot,
  cleared: ClearedParts,
  classification: TerminationClassification,
): { ok: boolean; residuals: string[]; classification: TerminationClassification } {
  const residuals: string[] = [];
  const field = (isCleared: boolean | undefined, name: string, value: unknown) => {
    if (isCleared && present(value)) residuals.push(name);
  };
  const keys = (isCleared: boolean | undefined, name: string, remaining: readonly string[] | undefined) => {
    if (isCleared && remaining && remaining.length) residuals.push(`${name}:${remaining.join(',')}`);
  };
  field(cleared.baselineAuthorityCleared, 'baselineAuthorityKey', snapshot.authority?.baselineAuthorityKey);
  field(cleared.baselineAuthorityCleared, 'baselineContractSessionId', snapshot.authority?.baselineContractSessionId);
  field(cleared.primaryLaneCleared, 'activeLane', snapshot.activeLane);
  field(cleared.primaryLaneCleared, 'activeLaneContractSessionId', snapshot.activeLaneContractSessionId);
  field(cleared.shareLaneCleared, 'teacherShareSessionId', snapshot.teacherShareSessionId);
  field(cleared.shareLaneCleared, 'teacherShareContractSessionId', snapshot.teacherShareContractSessionId);
  field(cleared.recvIngressCleared, 'recvIngressContractSessionId', snapshot.recvIngressContractSessionId);
  if (cleared.nativeOwnerCleared && snapshot.nativeOwner?.active) residuals.push('nativeOwner');
  keys(cleared.peerArtifactsCleared, 'peerArtifacts', snapshot.peerArtifacts);
  keys(cleared.streamArtifactsCleared, 'streamArtifacts', snapshot.streamArtifacts);
  keys(cleared.projectionResidueCleared, 'projectionResidue', snapshot.projectionResidue);
  keys(cleared.thumbnailContractsCleared, 'thumbnailContracts', snapshot.thumbnailContracts);
  return { ok: residuals.length === 0, residuals, classification };
}
