// The classroom network's start tier, from the facts of the link that holds the default route: a 2.4 GHz or slow
// Wi-Fi starts the class budget low, a fast one high, anything else normal. The link is read once per process;
// concurrent callers share the one read.
import type { NetworkTier } from '../../services/network/tierController';

export interface LinkFacts {
  transport: 'wifi' | 'ethernet' | 'other' | string;
  frequencyMhz: number | null;
  linkSpeedMbps: number | null;
}

export interface StartTier {
  tier: NetworkTier;
  reason: string;
}

const finite = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

// The reply of `network_default_route_link_info` as link facts; null when the shell reports no default route.
export function linkFactsOf(reply: unknown): LinkFacts | null {
  if (typeof reply !== 'object' || reply === null) return null;
  const info = reply as Record<string, unknown>;
  if (info.available === false) return null;
  const transport = info.wireless === true || info.ifType === 71 ? 'wifi' : info.ifType === 6 ? 'ethernet' : 'other';
  const speedBps = finite(info.transmitLinkSpeedBps) ?? finite(info.receiveLinkSpeedBps);
  return {
    transport,
    frequencyMhz: finite(info.frequencyMhz),
    linkSpeedMbps: speedBps === null ? null : speedBps / 1_000_000,
  };
}

export function classifyStartTier(facts: LinkFacts | null): StartTier {
  if (!facts) return { tier: 'normal', reason: 'link-unknown' };
  if (facts.transport === 'wifi') {
    const { frequencyMhz: mhz, linkSpeedMbps: mbps } = facts;
    if (mhz !== null && mhz < 3_000) return { tier: 'low', reason: 'wifi-2.4ghz' };
    if (mbps !== null && mbps < 150) return { tier: 'low', reason: 'wifi-slow-link' };
    if (mbps !== null && mbps >= 800) return { tier: 'high', reason: 'wifi-fast-link' };
    return { tier: 'normal', reason: mhz === null ? 'wifi-band-unknown' : 'wifi-5ghz' };
  }
  if (facts.transport === 'ethernet') return { tier: 'normal', reason: 'wired' };
  return { tier: 'normal', reason: `transport-${facts.transport}` };
}

export interface StartTierDeps {
  readLinkFacts(): Promise<LinkFacts | null>;
  store(tier: StartTier): void;
  log: { warn(...args: unknown[]): void };
}

// One reading per process: the first caller's reader decides, later ones get the same answer.
let reading: Promise<StartTier> | null = null;

export function resolveStartTier(deps: StartTierDeps): Promise<StartTier> {
  reading ??= (async () => {
    let facts: LinkFacts | null = null;
    try {
      facts = await deps.readLinkFacts();
    } catch (error) {
      deps.log.warn('[ClassroomNetwork] START_TIER_LINK_READ_FAILED', error instanceof Error ? error.message : error);
    }
    const tier = classifyStartTier(facts);
    deps.store(tier);
    return tier;
  })();
  return reading;
}

/** @internal For tests: forget the process's reading. */
export function resetStartTierForTests(): void {
  reading = null;
}
