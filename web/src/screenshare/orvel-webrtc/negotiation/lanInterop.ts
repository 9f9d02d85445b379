// Local ICE candidates that classmates' machines can use. The web engine hides host addresses behind mDNS names
// (".local") that other machines of a school network often cannot resolve, so every outgoing local candidate is
// filtered here: relay candidates and extra components never leave, and an mDNS host name is replaced by this
// machine's real LAN address, chosen from the adapters the native side reports and the evidence of the peer
// connection itself, or the candidate is held back. Nothing here throws into the ICE path: a failed read counts as
// missing evidence. Page thread.
import { sendKey } from '../../peers/peerKeys';
import type { IceCandidateLike } from '../../signaling/signalingTypes';

const TAG = '[OrvelLanInteropResolver]';
const TEACHER_SHARE_QUEUE_LIMIT = 16;

const MDNS_NAME = /^[0-9a-f-]+\.local$/i;
const EXCLUDED_ADAPTER_WORDS = [
  'virtual',
  'hyper-v',
  'vethernet',
  'vmware',
  'docker',
  'wsl',
  'loopback',
  'tailscale',
  'zerotier',
  'hamachi',
  'bridge',
];

export type InteropSource =
  'stats-host-address' | 'srflx-raddr' | 'lan-preferred-interface' | 'single-usable-interface' | 'none';

export interface InteropRewriteDecision {
  address: string | null;
  source: InteropSource;
  reason: string;
  usableAddresses: string[];
}

interface NetworkInterfaceFact {
  name: string;
  ip: string;
  isWifi: boolean;
  isEthernet: boolean;
  isLanPreferred: boolean;
}

interface Diagnostics {
  interfaces: NetworkInterfaceFact[];
  preferredLanIp: string | null;
}

type DispatchKind = 'standard' | 'teacher-share-native';

interface PendingMdnsCandidate {
  targetClientId: string;
  peerKey: string;
  candidate: IceCandidateLike;
  dispatchKind: DispatchKind;
  queuedAt: number;
  // The negotiation metadata a standard candidate is sent with (a student's teacher-share candidates carry it).
  metadata?: Metadata | null;
}

type Metadata = Record<string, unknown>;

// The signalling client's candidate messages (a test double may lack them).
export interface InteropSignaling {
  sendIceCandidate?(sessionId: string, toId: string, candidate: IceCandidateLike, metadata?: Metadata | null): boolean;
  sendTeacherShareIceCandidate?(
    sessionId: string,
    toId: string,
    candidate: IceCandidateLike,
    metadata: Metadata,
  ): boolean;
}

export interface LanInteropDeps {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  now(): number;
  sessionId(): string | null;
  signaling(): InteropSignaling | null;
  // The statistics of the browser peer connection under the key, or null when there is none.
  peerStats(peerKey: string): Promise<Iterable<unknown> | null>;
  // The media id and line index of the connection's first media section, for candidates that carry neither.
  defaultRouting?(peerKey: string): { sdpMid: string | null; sdpMLineIndex: number | null } | null;
  isTeacherClientId(id: string): boolean;
  noteSendTransportProgress(peerKey: string): void;
  // The teacher-share candidate metadata of a native peer key, or null while its offer is not out.
  teacherShareIceMetadata(peerKey: string): Metadata | null;
  // Sends a native peer's candidate to its student (the teacher road keeps it for replays too).
  sendTeacherShareCandidate?(studentId: string, candidate: IceCandidateLike, metadata: Metadata): boolean;
  log?: Pick<Console, 'debug' | 'info' | 'warn'>;
}

// ---- candidate lines ---------------------------------------------------------------------------------------------

interface CandidateFields {
  component: string;
  address: string;
  type: string;
  raddr: string | null;
  addressIndex: number;
  tokens: string[];
}

function parseCandidate(line: string): CandidateFields | null {
  const tokens = line.trim().replace(/^a=/, '').split(/\s+/);
  if (tokens.length < 8 || !tokens[0].startsWith('candidate:')) return null;
  const typ = tokens.indexOf('typ');
  const raddr = tokens.indexOf('raddr');
  return {
    component: tokens[1],
    address: tokens[4],
    type: typ >= 0 ? (tokens[typ + 1] ?? '').toLowerCase() : '',
    raddr: raddr >= 0 ? (tokens[raddr + 1] ?? null) : null,
    addressIndex: 4,
    tokens,
  };
}

const isMdnsName = (address: string) => MDNS_NAME.test(address);

function ipv4Parts(address: unknown): number[] | null {
  if (typeof address !== 'string' || !/^\d{1,3}(\.\d{1,3}){3}$/.test(address)) return null;
  const parts = address.split('.').map(Number);
  return parts.every((part) => part <= 255) ? parts : null;
}

const subnet24 = (address: string) => address.split('.').slice(0, 3).join('.');

function isPrivate(address: string): boolean {
  const [a, b] = ipv4Parts(address) ?? [];
  return a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168);
}

// A server-reflexive related address that names this machine (not the wildcard or loopback).
function learnableRaddr(raddr: string | null): string | null {
  const parts = ipv4Parts(raddr);
  if (!parts || parts[0] === 0 || raddr === '127.0.0.1') return null;
  return raddr;
}

/** Removes the candidate lines no classmate can use: mDNS names, relays and components above 1. */
export function filterInteropCandidateLines(sdp: string) {
  let removedMdnsCandidateLines = 0;
  let removedRelayCandidateLines = 0;
  let removedNonRtpComponentCandidateLines = 0;
  const kept = sdp.split('\r\n').filter((line) => {
    if (!line.startsWith('a=candidate:')) return true;
    const fields = parseCandidate(line);
    if (!fields) return true;
    if (isMdnsName(fields.address)) removedMdnsCandidateLines += 1;
    else if (fields.type === 'relay') removedRelayCandidateLines += 1;
    else if (Number(fields.component) > 1) removedNonRtpComponentCandidateLines += 1;
    else return true;
    return false;
  });
  const changed = removedMdnsCandidateLines + removedRelayCandidateLines + removedNonRtpComponentCandidateLines > 0;
  return {
    sdp: changed ? kept.join('\r\n') : sdp,
    changed,
    removedMdnsCandidateLines,
    removedRelayCandidateLines,
    removedNonRtpComponentCandidateLines,
  };
}

// ---- diagnostics -------------------------------------------------------------------------------------------------

function readDiagnostics(raw: unknown): Diagnostics {
  const record = (raw ?? {}) as Record<string, unknown>;
  const list = Array.isArray(record.interfaces) ? record.interfaces : [];
  const interfaces = list.map((entry) => {
    const item = (entry ?? {}) as Record<string, unknown>;
    return {
      name: typeof item.name === 'string' ? item.name : '',
      ip: typeof item.ip === 'string' ? item.ip : '',
      isWifi: item.is_wifi === true,
      isEthernet: item.is_ethernet === true,
      isLanPreferred: item.is_lan_preferred === true,
    };
  });
  return {
    interfaces,
    preferredLanIp: typeof record.preferred_lan_ip === 'string' ? record.preferred_lan_ip : null,
  };
}

function usableInterfaces(diagnostics: Diagnostics | null): NetworkInterfaceFact[] {
  if (!diagnostics) return [];
  const rank = (item: NetworkInterfaceFact) =>
    100 * Number(item.isLanPreferred) + 10 * Number(item.isEthernet) + Number(item.isWifi);
  return diagnostics.interfaces
    .filter((item) => {
      const parts = ipv4Parts(item.ip);
      if (!parts || parts[0] === 0 || parts[0] === 127 || (parts[0] === 169 && parts[1] === 254)) return false;
      const name = item.name.toLowerCase();
      return !EXCLUDED_ADAPTER_WORDS.some((word) => name.includes(word));
    })
    .map((item, index) => ({ item, index }))
    .sort((a, b) => rank(b.item) - rank(a.item) || a.index - b.index)
    .map(({ item }) => item);
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// ---- the resolver ------------------------------------------------------------------------------------------------

export class OrvelLanInteropResolver {
  private readonly learnedIp = new Map<string, string>();
  private readonly statsHosts = new Map<string, string[]>();
  private pendingMdns: PendingMdnsCandidate[] = [];
  private readonly teacherShareQueues = new Map<string, { peerKey: string; candidate: IceCandidateLike }[]>();
  private diagnostics: Promise<Diagnostics | null> | null = null;
  private readonly log: Pick<Console, 'debug' | 'info' | 'warn'>;

  constructor(private readonly deps: LanInteropDeps) {
    this.log = deps.log ?? console;
  }

  /** Sends one local candidate of a browser connection to its target, rewritten, held or dropped. */
  async forwardLocalIceCandidateWithInteropPolicy(
    targetClientId: string,
    candidate: IceCandidateLike,
    peerKey: string,
    metadata?: Metadata | null,
  ): Promise<void> {
    if (peerKey.startsWith('send-') && this.deps.isTeacherClientId(targetClientId)) {
      this.deps.noteSendTransportProgress(peerKey);
    }
    const sanitized = await this.sanitizeLocalIceCandidateForInterop(peerKey, targetClientId, candidate);
    if (!sanitized) {
      if (this.carriesMdnsName(candidate)) {
        this.queuePendingLocalMdnsInteropCandidate(targetClientId, peerKey, candidate, 'standard', metadata);
      }
      return;
    }
    this.sendStandard(targetClientId, peerKey, sanitized, metadata);
  }

  /** The candidate as it may leave this machine, or null when it must not (yet). */
  async sanitizeLocalIceCandidateForInterop(
    peerKey: string,
    targetClientId: string,
    candidate: IceCandidateLike,
  ): Promise<IceCandidateLike | null> {
    try {
      return await this.sanitize(peerKey, targetClientId, candidate);
    } catch (error) {
      this.log.warn(`${TAG} Candidate sanitising failed:`, { peerKey, targetClientId, error: errorText(error) });
      return null;
    }
  }

  queuePendingLocalMdnsInteropCandidate(
    targetClientId: string,
    peerKey: string,
    candidate: IceCandidateLike,
    dispatchKind: DispatchKind = 'standard',
    metadata: Metadata | null = null,
  ): void {
    this.pendingMdns.push({ targetClientId, peerKey, candidate, dispatchKind, queuedAt: this.deps.now(), metadata });
  }

  async flushPendingLocalMdnsInteropCandidates(peerKey: string, reason: string): Promise<void> {
    const waiting = this.pendingMdns.filter((entry) => entry.peerKey === peerKey);
    if (waiting.length === 0) return;
    this.pendingMdns = this.pendingMdns.filter((entry) => entry.peerKey !== peerKey);
    const decision = await this.resolveOrvelInteropRewriteDecision(peerKey);
    if (!decision.address) {
      // Still no address this peer can reach: they wait for the next piece of evidence.
      this.pendingMdns.push(...waiting);
      return;
    }
    this.log.info(`${TAG} Flushing pending mDNS candidates`, { peerKey, reason, count: waiting.length });
    for (const entry of waiting) {
      const rewritten = this.rewriteMdns(entry.peerKey, entry.candidate, decision.address);
      if (!rewritten) continue;
      if (entry.dispatchKind === 'teacher-share-native') {
        this.dispatchTeacherShare(entry.targetClientId, entry.peerKey, rewritten);
      } else {
        this.sendStandard(entry.targetClientId, entry.peerKey, rewritten, entry.metadata);
      }
    }
  }

  /** A native broadcast peer's local candidate for a student, sent once the student's share metadata exists. */
  async dispatchTeacherShareNativeLocalIceCandidate(
    studentId: string,
    peerKey: string,
    candidate: IceCandidateLike,
  ): Promise<void> {
    const sanitized = await this.sanitizeLocalIceCandidateForInterop(peerKey, studentId, candidate);
    if (!sanitized) {
      if (this.carriesMdnsName(candidate)) {
        this.queuePendingLocalMdnsInteropCandidate(studentId, peerKey, candidate, 'teacher-share-native');
      }
      return;
    }
    this.dispatchTeacherShare(studentId, peerKey, sanitized);
  }

  flushPendingOutboundTeacherShareLocalCandidates(studentId: string, metadata: Metadata, peerKey?: string): void {
    const queue = this.teacherShareQueues.get(studentId);
    if (!queue) return;
    const due = queue.filter((entry) => peerKey === undefined || entry.peerKey === peerKey);
    const rest = queue.filter((entry) => !due.includes(entry));
    if (rest.length > 0) this.teacherShareQueues.set(studentId, rest);
    else this.teacherShareQueues.delete(studentId);
    for (const entry of due) this.sendTeacherShare(studentId, entry.candidate, metadata);
  }

  clearPendingOutboundTeacherShareLocalCandidates(studentId: string): void {
    this.teacherShareQueues.delete(studentId);
  }

  async resolveOrvelInteropRewriteDecision(peerKey: string): Promise<InteropRewriteDecision> {
    const usable = usableInterfaces(await this.fetchDiagnostics());
    const usableAddresses = usable.map((item) => item.ip);
    const decide = (address: string | null, source: InteropSource, reason: string): InteropRewriteDecision => {
      const decision = { address, source, reason, usableAddresses };
      if (address) this.log.debug(`${TAG} ORVEL_INTEROP_REWRITE_DECISION`, { peerKey, ...decision });
      return decision;
    };
    const isUsable = (address: string | null | undefined): address is string =>
      !!address && usableAddresses.includes(address);

    const statsHost = (this.statsHosts.get(peerKey) ?? []).find(isUsable);
    if (statsHost) return decide(statsHost, 'stats-host-address', 'stats host address matches a usable interface');

    const learned = this.learnedIp.get(peerKey) ?? null;
    if (isUsable(learned)) return decide(learned, 'srflx-raddr', 'srflx related address is a usable interface');
    if (learned) {
      const sameSubnet = usable.find((item) => subnet24(item.ip) === subnet24(learned));
      if (sameSubnet) return decide(sameSubnet.ip, 'lan-preferred-interface', 'usable interface in the srflx /24');
    }

    const preferred = (await this.fetchDiagnostics())?.preferredLanIp ?? null;
    if (isUsable(preferred)) return decide(preferred, 'lan-preferred-interface', 'native preferred LAN address');

    if (usable.length === 1 && isPrivate(usable[0].ip)) {
      return decide(usable[0].ip, 'single-usable-interface', 'the only usable interface is private');
    }
    return decide(null, 'none', usable.length === 0 ? 'no usable interface' : 'no usable interface could be chosen');
  }

  clear(): void {
    this.learnedIp.clear();
    this.statsHosts.clear();
    this.pendingMdns = [];
    this.teacherShareQueues.clear();
  }

  // ---- helpers

  private async sanitize(
    peerKey: string,
    targetClientId: string,
    candidate: IceCandidateLike,
  ): Promise<IceCandidateLike | null> {
    const fields = parseCandidate(candidate.candidate ?? '');
    if (!fields) return null;
    await this.refreshStatsHosts(peerKey);

    if (fields.type === 'srflx') {
      const raddr = learnableRaddr(fields.raddr);
      if (raddr && !this.learnedIp.has(peerKey)) {
        this.learnedIp.set(peerKey, raddr);
        void this.flushPendingLocalMdnsInteropCandidates(peerKey, 'srflx-raddr');
      }
    }
    if (fields.type === 'relay' || String(candidate.type ?? '').toLowerCase() === 'relay') return null;

    if (isMdnsName(fields.address)) {
      const decision = await this.resolveOrvelInteropRewriteDecision(peerKey);
      if (!decision.address) {
        this.log.info(`${TAG} mDNS candidate held back: no LAN address`, {
          peerKey,
          targetClientId,
          reason: decision.reason,
        });
        return null;
      }
      return this.rewriteMdns(peerKey, candidate, decision.address);
    }
    if (fields.type !== 'host' && fields.type !== 'srflx') return null;
    return {
      candidate: candidate.candidate,
      sdpMid: candidate.sdpMid ?? null,
      sdpMLineIndex: typeof candidate.sdpMLineIndex === 'number' ? candidate.sdpMLineIndex : null,
      usernameFragment: candidate.usernameFragment ?? null,
    };
  }

  private rewriteMdns(peerKey: string, candidate: IceCandidateLike, address: string): IceCandidateLike | null {
    const fields = parseCandidate(candidate.candidate ?? '');
    if (!fields) return null;
    const tokens = [...fields.tokens];
    tokens[fields.addressIndex] = address;
    let sdpMid = candidate.sdpMid ?? null;
    let sdpMLineIndex = typeof candidate.sdpMLineIndex === 'number' ? candidate.sdpMLineIndex : null;
    if (sdpMid === null && sdpMLineIndex === null) {
      const routing = this.deps.defaultRouting?.(peerKey) ?? null;
      sdpMid = routing?.sdpMid ?? null;
      sdpMLineIndex = routing?.sdpMLineIndex ?? null;
    }
    return {
      candidate: tokens.join(' '),
      sdpMid,
      sdpMLineIndex,
      usernameFragment: candidate.usernameFragment ?? null,
    };
  }

  private carriesMdnsName(candidate: IceCandidateLike): boolean {
    const fields = parseCandidate(candidate.candidate ?? '');
    return !!fields && isMdnsName(fields.address);
  }

  private async refreshStatsHosts(peerKey: string): Promise<void> {
    let report: Iterable<unknown> | null;
    try {
      report = await this.deps.peerStats(peerKey);
    } catch (error) {
      this.log.warn(`${TAG} Failed to read peer statistics:`, { peerKey, error: errorText(error) });
      return;
    }
    if (!report) return;
    const hosts: string[] = [];
    for (const entry of report) {
      const stat = (entry ?? {}) as Record<string, unknown>;
      if (stat.type !== 'local-candidate' || stat.candidateType !== 'host') continue;
      const address = typeof stat.address === 'string' ? stat.address : typeof stat.ip === 'string' ? stat.ip : '';
      if (address && !address.toLowerCase().endsWith('.local') && !hosts.includes(address)) hosts.push(address);
    }
    this.statsHosts.set(peerKey, hosts);
  }

  private fetchDiagnostics(): Promise<Diagnostics | null> {
    this.diagnostics ??= this.deps.invoke('get_network_diagnostics').then(readDiagnostics, (error: unknown) => {
      this.log.warn(`${TAG} Failed to fetch network diagnostics:`, error);
      return null;
    });
    return this.diagnostics;
  }

  private sendStandard(
    targetClientId: string,
    peerKey: string,
    candidate: IceCandidateLike,
    metadata?: Metadata | null,
  ): void {
    const signaling = this.deps.signaling();
    const sessionId = this.deps.sessionId();
    if (metadata?.teacherShareSessionId && signaling?.sendTeacherShareIceCandidate && sessionId) {
      signaling.sendTeacherShareIceCandidate(sessionId, targetClientId, candidate, metadata);
      return;
    }
    if (!signaling?.sendIceCandidate || !sessionId) {
      this.log.warn(`${TAG} Local candidate not sent: no signalling`, { targetClientId, peerKey });
      return;
    }
    signaling.sendIceCandidate(sessionId, targetClientId, candidate, metadata);
  }

  // The share metadata of the native peer key, else of the student's send key when it is the same share session.
  private teacherShareMetadata(studentId: string, peerKey: string): Metadata | null {
    const own = this.deps.teacherShareIceMetadata(peerKey);
    if (own) return own;
    const viaSend = this.deps.teacherShareIceMetadata(sendKey(studentId));
    const session = peerKey.slice(peerKey.lastIndexOf(':') + 1);
    return viaSend && viaSend.teacherShareSessionId === session ? viaSend : null;
  }

  private dispatchTeacherShare(studentId: string, peerKey: string, candidate: IceCandidateLike): void {
    const metadata = this.teacherShareMetadata(studentId, peerKey);
    if (!metadata?.teacherShareSessionId || !metadata.contract) {
      const queue = this.teacherShareQueues.get(studentId) ?? [];
      queue.push({ peerKey, candidate });
      if (queue.length > TEACHER_SHARE_QUEUE_LIMIT) queue.shift();
      this.teacherShareQueues.set(studentId, queue);
      return;
    }
    this.sendTeacherShare(studentId, candidate, metadata);
  }

  private sendTeacherShare(studentId: string, candidate: IceCandidateLike, metadata: Metadata): void {
    if (this.deps.sendTeacherShareCandidate) {
      this.deps.sendTeacherShareCandidate(studentId, candidate, metadata);
      return;
    }
    const signaling = this.deps.signaling();
    const sessionId = this.deps.sessionId();
    if (!signaling?.sendTeacherShareIceCandidate || !sessionId) {
      this.log.warn(`${TAG} Teacher-share candidate not sent: no signalling`, { studentId });
      return;
    }
    signaling.sendTeacherShareIceCandidate(sessionId, studentId, candidate, metadata);
  }
}

// ---- what the resolver reads of a browser connection --------------------------------------------------------------

interface StatsSource {
  getStats?(): Promise<{ forEach(cb: (value: unknown) => void): void }>;
  getTransceivers?(): { mid: string | null }[];
}

/** The connection's statistics as a list (a report is a map of id to statistic), or null without a connection. */
export async function localStatsOf(pc: unknown): Promise<unknown[] | null> {
  const source = pc as StatsSource | undefined;
  if (!source?.getStats) return null;
  const values: unknown[] = [];
  (await source.getStats()).forEach((value) => values.push(value));
  return values;
}

/** The first media section of the connection: where a candidate without a media id belongs. */
export function defaultRoutingOf(pc: unknown): { sdpMid: string | null; sdpMLineIndex: number | null } | null {
  const mid = (pc as StatsSource | undefined)?.getTransceivers?.()[0]?.mid ?? null;
  return mid === null ? null : { sdpMid: mid, sdpMLineIndex: 0 };
}
