// The poll's configuration and what the classroom service reports of a live poll, the limits both sides share, the
// time-limit steps, and the per-poll order of the default option pictures.

export const POLL_LIMITS = {
  minOptions: 2,
  maxOptions: 6,
  maxDurationSeconds: 600,
  timeStepSeconds: 10,
  maxTitleLength: 120,
  maxDescriptionLength: 1000,
  maxOptionTitleLength: 80,
  maxOptionDescriptionLength: 200,
  maxImageUrlLength: 2048,
} as const;

export interface PollOption {
  id: string;
  title: string;
  description: string;
  imageUrl?: string;
}

export type PollVisibility = 'live' | 'after_close';
export type PollDecision = 'majority' | 'weighted_random';

export interface PollConfig {
  title: string;
  description: string;
  options: PollOption[];
  anonymous: boolean;
  visibility: PollVisibility;
  decision: PollDecision;
  durationSeconds: number;
  allowChange: boolean;
  allowAbstain: boolean;
  autoClose: boolean;
}

export type PollChoice = { kind: 'option'; optionId: string } | { kind: 'abstain' };

export interface PollVoter {
  userName: string;
  studentNumber: string;
}

export interface PollTally {
  optionId: string;
  votes: number;
  voters?: PollVoter[];
}

export type PollResultKind = 'winner' | 'tie' | 'no_votes';

export interface PollResult {
  kind: PollResultKind;
  optionIds: string[];
  closedAt: number;
  reason: string;
}

export interface PollSnapshot {
  pollId: string;
  roomId: number;
  revision: number;
  status: 'open' | 'closed';
  config: PollConfig;
  startedAt: number;
  endsAt?: number;
  serverTime: number;
  participantCount: number;
  respondedCount: number;
  eligible: boolean;
  ownResponse?: PollChoice;
  tallies?: PollTally[];
  result?: PollResult;
}

export interface PollView {
  snapshot: PollSnapshot;
  ownResponseVersion: number;
}

export interface PollPacket {
  roomId: number;
  generation: number;
  view: PollView | null;
}

export const optionIdFor = (n: number) => `option-${n}`;

const emptyOption = (id: string): PollOption => ({ id, title: '', description: '' });

export function newPollConfig(): PollConfig {
  return {
    title: '',
    description: '',
    options: [1, 2, 3].map((n) => emptyOption(optionIdFor(n))),
    anonymous: true,
    visibility: 'live',
    decision: 'majority',
    durationSeconds: 0,
    allowChange: true,
    allowAbstain: false,
    autoClose: false,
  };
}

/** An option added by the creator: its id is the current time in ms. */
export const addedOption = (nowMs: number): PollOption => emptyOption(`option-${nowMs}`);

/** The time limit after one press of minus (-1) or plus (+1): 10 s steps within 0..600. */
export function stepDuration(current: number, direction: -1 | 1): number {
  const { maxDurationSeconds: max, timeStepSeconds: step } = POLL_LIMITS;
  if (!Number.isInteger(current) || current < 0 || current > max || current % step !== 0) {
    throw new Error('Invalid poll duration');
  }
  return Math.min(max, Math.max(0, current + direction * step));
}

export const HTTPS_PICTURE = /^https:\/\/[^\s]+$/i;

export const DEFAULT_PICTURES = Array.from({ length: 8 }, (_, i) => `poll-default-${String(i + 1).padStart(2, '0')}`);

/** 32-bit FNV-1a over the UTF-16 code units. */
export function fnv1a(text: string): number {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

export function mulberry32(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 1831565813) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** The default pictures in this poll's own order. */
export function pictureOrder(pollId: string): string[] {
  const random = mulberry32(fnv1a(pollId));
  const order = [...DEFAULT_PICTURES];
  for (let i = order.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [order[i], order[j]] = [order[j], order[i]];
  }
  return order;
}

/** Where a default picture is served from in the page set. */
export const defaultPictureUrl = (name: string) => `./poll/${name}.jpg`;

/** The picture of option number `index`: its own, else (or once its own failed) the poll's default for that slot. */
export function optionPicture(pollId: string, option: PollOption, index: number, ownFailed = false): string {
  if (option.imageUrl && !ownFailed) return option.imageUrl;
  return defaultPictureUrl(pictureOrder(pollId)[index % 8]);
}

/** What the creator sends: titles and descriptions trimmed, empty title and description replaced by their texts. */
export function trimmedConfig(config: PollConfig, texts: { title: string; description: string }): PollConfig {
  const title = config.title.trim();
  const description = config.description.trim();
  return {
    ...config,
    title: title || texts.title,
    description: description || texts.description,
    options: config.options.map((option) => {
      const imageUrl = option.imageUrl?.trim();
      return {
        id: option.id,
        title: option.title.trim(),
        description: option.description.trim(),
        ...(imageUrl ? { imageUrl } : {}),
      };
    }),
  };
}

export type ConfigProblem = 'optionsRequired' | 'httpsRequired' | null;

/** Why the configuration cannot be started or previewed yet. */
export function configProblem(config: PollConfig): ConfigProblem {
  if (config.options.some((option) => !option.title.trim())) return 'optionsRequired';
  if (config.options.some((option) => option.imageUrl?.trim() && !HTTPS_PICTURE.test(option.imageUrl.trim()))) {
    return 'httpsRequired';
  }
  return null;
}
