// What the first-run screen's executor needs to carry out a setup command on the desktop: the flash count, a
// student grant's automatic sign-in policy, the identification tone and the device's capabilities. Flashing the
// screen or a torch is not something the desktop shell can do; the screen draws its own flash instead.
import { SetupErrorCode } from './setupErrors';

const MAX_FLASH_COUNT = 10;
const DAY_MS = 86_400_000;

export const IDENTIFY_TONE = { frequencyHz: 880, gain: 0.24, durationMs: 1_800 } as const;

export const DEVICE_CAPABILITIES = { sound: true, flash: false } as const;

export function flashCount(value: unknown, fallback: number): number {
  if (value === undefined || value === null) return fallback;
  if (typeof value !== 'number' || !Number.isInteger(value) || value < 1 || value > MAX_FLASH_COUNT) {
    throw new Error(SetupErrorCode.invalidFlashCount);
  }
  return value;
}

export interface AutoLoginPolicy {
  enabled: boolean;
  expiresAt: string | null;
}

// The farthest a granted automatic sign-in may last: five calendar years and one day from now.
function latestExpiry(now: number): number {
  const limit = new Date(now);
  limit.setUTCFullYear(limit.getUTCFullYear() + 5);
  return limit.getTime() + DAY_MS;
}

export function autoLoginPolicy(payload: { autoLoginEnabled?: unknown; loginExpiresAt?: unknown }, now: number) {
  const { autoLoginEnabled, loginExpiresAt } = payload;
  if (autoLoginEnabled !== undefined && typeof autoLoginEnabled !== 'boolean') {
    throw new Error(SetupErrorCode.invalidAutoLoginPolicy);
  }
  const enabled = autoLoginEnabled ?? false;
  if (loginExpiresAt === undefined || loginExpiresAt === null) return { enabled, expiresAt: null } as AutoLoginPolicy;
  const at = typeof loginExpiresAt === 'string' || typeof loginExpiresAt === 'number' ? new Date(loginExpiresAt) : null;
  const time = at?.getTime() ?? Number.NaN;
  if (!enabled || Number.isNaN(time) || time <= now || time > latestExpiry(now)) {
    throw new Error(SetupErrorCode.invalidLoginExpiry);
  }
  return { enabled, expiresAt: new Date(time).toISOString() } as AutoLoginPolicy;
}

interface ToneContext {
  currentTime: number;
  destination: unknown;
  createOscillator(): {
    type: string;
    frequency: { value: number };
    connect(node: unknown): void;
    start(at?: number): void;
    stop(at?: number): void;
  };
  createGain(): { gain: { value: number }; connect(node: unknown): void };
  close?(): Promise<void>;
}

// Starts the identification tone. Does nothing where the page has no audio interface.
export function playIdentifyTone(makeContext: (() => ToneContext) | null = pageAudioContext()): void {
  if (!makeContext) return;
  const context = makeContext();
  const oscillator = context.createOscillator();
  const gain = context.createGain();
  oscillator.type = 'sine';
  oscillator.frequency.value = IDENTIFY_TONE.frequencyHz;
  gain.gain.value = IDENTIFY_TONE.gain;
  oscillator.connect(gain);
  gain.connect(context.destination);
  const start = context.currentTime;
  oscillator.start(start);
  oscillator.stop(start + IDENTIFY_TONE.durationMs / 1000);
}

function pageAudioContext(): (() => ToneContext) | null {
  const scope = globalThis as { AudioContext?: new () => ToneContext };
  const Context = scope.AudioContext;
  return Context ? () => new Context() : null;
}

// The desktop has neither a screen flash of the platform nor a torch.
export function platformFlash(): never {
  throw new Error(SetupErrorCode.flashNotSupported);
}
