import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import type { IceCandidateLike } from '../../signaling/signalingTypes';
import { filterInteropCandidateLines, OrvelLanInteropResolver, type LanInteropDeps } from './lanInterop';

const fixture = (name: string) => readFileSync(join(__dirname, 'fixtures', name), 'utf8');

const MDNS = 'candidate:1 1 udp 2113937151 d057b0e3-1c46-41ed-b8d1-ca36f748c1fc.local 37051 typ host generation 0';
const HOST = 'candidate:2 1 udp 2113937151 10.1.2.3 40000 typ host generation 0';
const srflx = (raddr: string) =>
  `candidate:3 1 udp 1677729535 203.0.113.7 50000 typ srflx raddr ${raddr} rport 37051 generation 0`;
const RELAY = 'candidate:4 1 udp 41885439 198.51.100.9 3478 typ relay raddr 203.0.113.7 rport 50000 generation 0';

type Adapter = [name: string, ip: string, flags?: { wifi?: boolean; ethernet?: boolean; preferred?: boolean }];

function diagnostics(adapters: Adapter[], preferred: string | null = null) {
  return {
    interfaces: adapters.map(([name, ip, flags = {}]) => ({
      name,
      ip,
      subnet: ip.split('.').slice(0, 3).join('.'),
      is_wifi: flags.wifi === true,
      is_ethernet: flags.ethernet === true,
      is_lan_preferred: flags.preferred === true,
    })),
    preferred_lan_ip: preferred,
  };
}

function setup(options: { diag?: unknown; diagFails?: boolean; stats?: unknown[]; statsFail?: boolean } = {}) {
  const sent: { toId: string; candidate: IceCandidateLike; metadata?: unknown }[] = [];
  const shareSent: { toId: string; candidate: IceCandidateLike; metadata: unknown }[] = [];
  const shareMetadata = new Map<string, Record<string, unknown>>();
  const invoke = vi.fn(async () => {
    if (options.diagFails) throw new Error('no adapters');
    return options.diag ?? diagnostics([]);
  });
  const deps: LanInteropDeps = {
    invoke,
    now: () => 1000,
    sessionId: () => 'session-1',
    signaling: () => ({
      sendIceCandidate: (_s, toId, candidate, metadata) => (sent.push({ toId, candidate, metadata }), true),
      sendTeacherShareIceCandidate: (_s, toId, candidate, metadata) => (
        shareSent.push({ toId, candidate, metadata }),
        true
      ),
    }),
    peerStats: async () => {
      if (options.statsFail) throw new Error('closed');
      return options.stats ?? [];
    },
    defaultRouting: () => ({ sdpMid: '0', sdpMLineIndex: 0 }),
    isTeacherClientId: (id) => id.startsWith('teacher-'),
    noteSendTransportProgress: vi.fn(),
    teacherShareIceMetadata: (key) => shareMetadata.get(key) ?? null,
    log: { debug: vi.fn(), info: vi.fn(), warn: vi.fn() },
  };
  return { resolver: new OrvelLanInteropResolver(deps), deps, sent, shareSent, shareMetadata, invoke };
}

const addressOf = (candidate: IceCandidateLike | null | undefined) => candidate?.candidate.split(' ')[4];

describe('LAN address decision', () => {
  const hostStat = (address: string) => ({ type: 'local-candidate', candidateType: 'host', address });
  it.each<[string, Adapter[], { stats?: string[]; raddr?: string; preferred?: string }, string | null, string]>([
    [
      'Wi-Fi beside a VMware adapter',
      [
        ['VMware Network Adapter VMnet8', '192.168.40.1', { ethernet: true }],
        ['Wi-Fi', '192.168.0.23', { wifi: true }],
      ],
      {},
      '192.168.0.23',
      'single-usable-interface',
    ],
    [
      'two private Ethernet adapters, no evidence',
      [
        ['Ethernet', '10.0.0.5', { ethernet: true }],
        ['Ethernet 2', '192.168.1.5', { ethernet: true }],
      ],
      {},
      null,
      'none',
    ],
    ['one private adapter', [['eth0', '172.20.1.9', { ethernet: true }]], {}, '172.20.1.9', 'single-usable-interface'],
    ['one public adapter', [['eth0', '198.51.100.4', { ethernet: true }]], {}, null, 'none'],
    [
      'a statistics host address wins over a learned raddr',
      [
        ['Ethernet', '10.0.0.5', { ethernet: true }],
        ['Wi-Fi', '192.168.1.5', { wifi: true }],
      ],
      { stats: ['d057b0e3.local', '192.168.1.5'], raddr: '10.0.0.5' },
      '192.168.1.5',
      'stats-host-address',
    ],
    [
      'a raddr that is an adapter address',
      [
        ['Ethernet', '10.0.0.5', { ethernet: true }],
        ['Wi-Fi', '192.168.1.5', { wifi: true }],
      ],
      { raddr: '10.0.0.5' },
      '10.0.0.5',
      'srflx-raddr',
    ],
    [
      'a raddr in the same /24 as an adapter',
      [
        ['Ethernet', '10.0.0.5', { ethernet: true }],
        ['Wi-Fi', '192.168.1.5', { wifi: true }],
      ],
      { raddr: '192.168.1.77' },
      '192.168.1.5',
      'lan-preferred-interface',
    ],
    [
      'the native preferred address',
      [
        ['Ethernet', '10.0.0.5', { ethernet: true }],
        ['Wi-Fi', '192.168.1.5', { wifi: true, preferred: true }],
      ],
      { preferred: '192.168.1.5' },
      '192.168.1.5',
      'lan-preferred-interface',
    ],
    [
      'a preferred address on an excluded adapter',
      [
        ['vEthernet (WSL)', '172.28.0.1'],
        ['Ethernet', '10.0.0.5', { ethernet: true }],
        ['Tailscale', '100.64.0.2'],
      ],
      { preferred: '172.28.0.1' },
      '10.0.0.5',
      'single-usable-interface',
    ],
    [
      'only link-local, loopback and zero addresses',
      [
        ['Ethernet', '169.254.3.4'],
        ['Loopback Pseudo-Interface', '127.0.0.1'],
        ['eth1', '0.0.0.0'],
        ['eth2', 'not-an-ip'],
      ],
      {},
      null,
      'none',
    ],
  ])('%s', async (_name, adapters, evidence, address, source) => {
    const { resolver, sent } = setup({
      diag: diagnostics(adapters, evidence.preferred ?? null),
      stats: (evidence.stats ?? []).map(hostStat),
    });
    if (evidence.raddr)
      await resolver.forwardLocalIceCandidateWithInteropPolicy('peer', { candidate: srflx(evidence.raddr) }, 'k');
    await resolver.forwardLocalIceCandidateWithInteropPolicy(
      'peer',
      { candidate: MDNS, sdpMid: '1', sdpMLineIndex: 1 },
      'k',
    );
    const decision = await resolver.resolveOrvelInteropRewriteDecision('k');
    expect(decision).toMatchObject({ address, source });
    const rewritten = sent.filter((entry) => !entry.candidate.candidate.includes('srflx'));
    expect(rewritten.map((entry) => addressOf(entry.candidate))).toEqual(address ? [address] : []);
    if (address) expect(rewritten[0].candidate).toMatchObject({ sdpMid: '1', sdpMLineIndex: 1 });
  });

  it('ranks LAN-preferred over Ethernet over Wi-Fi and reports the usable list', async () => {
    const { resolver } = setup({
      diag: diagnostics([
        ['Wi-Fi', '192.168.1.5', { wifi: true }],
        ['Ethernet', '10.0.0.5', { ethernet: true }],
        ['USB LAN', '10.9.0.5', { preferred: true }],
        ['Docker Desktop', '10.8.0.1', { ethernet: true }],
      ]),
    });
    await expect(resolver.resolveOrvelInteropRewriteDecision('k')).resolves.toMatchObject({
      address: null,
      reason: 'no usable interface could be chosen',
      usableAddresses: ['10.9.0.5', '10.0.0.5', '192.168.1.5'],
    });
  });

  it('fetches the diagnostics once, and a failed fetch or statistics read drops the mDNS candidate', async () => {
    const failing = setup({ diagFails: true, statsFail: true });
    await failing.resolver.forwardLocalIceCandidateWithInteropPolicy('peer', { candidate: MDNS }, 'k');
    await failing.resolver.forwardLocalIceCandidateWithInteropPolicy('peer', { candidate: HOST }, 'k');
    expect(failing.sent.map((entry) => addressOf(entry.candidate))).toEqual(['10.1.2.3']);
    expect(failing.invoke).toHaveBeenCalledTimes(1);
    expect(failing.deps.log!.warn).toHaveBeenCalledWith(
      '[OrvelLanInteropResolver] Failed to fetch network diagnostics:',
      expect.any(Error),
    );
  });

  it('logs a decision with an address at debug level', async () => {
    const { resolver, deps } = setup({ diag: diagnostics([['eth0', '10.0.0.5', { ethernet: true }]]) });
    await resolver.resolveOrvelInteropRewriteDecision('k');
    expect(deps.log!.debug).toHaveBeenCalledWith(
      '[OrvelLanInteropResolver] ORVEL_INTEROP_REWRITE_DECISION',
      expect.objectContaining({ peerKey: 'k', address: '10.0.0.5' }),
    );
  });
});

describe('forwarding local candidates', () => {
  const twoAdapters = diagnostics([
    ['Ethernet', '10.0.0.5', { ethernet: true }],
    ['Wi-Fi', '192.168.1.5', { wifi: true }],
  ]);

  it('holds an mDNS candidate until a server-reflexive raddr arrives, then sends it once', async () => {
    const { resolver, sent, deps } = setup({ diag: twoAdapters });
    await resolver.forwardLocalIceCandidateWithInteropPolicy('peer', { candidate: MDNS }, 'k');
    expect(sent).toEqual([]);
    await resolver.forwardLocalIceCandidateWithInteropPolicy('peer', { candidate: srflx('192.168.1.40') }, 'k');
    await vi.waitFor(() => expect(sent).toHaveLength(2));
    expect(sent.map((entry) => addressOf(entry.candidate)).sort()).toEqual(['192.168.1.5', '203.0.113.7']);
    // The line index came from the connection's default routing.
    const rewritten = sent.find((entry) => addressOf(entry.candidate) === '192.168.1.5');
    expect(rewritten?.candidate).toMatchObject({ sdpMid: '0', sdpMLineIndex: 0 });
    expect(deps.log!.info).toHaveBeenCalledWith(
      '[OrvelLanInteropResolver] Flushing pending mDNS candidates',
      expect.objectContaining({ reason: 'srflx-raddr' }),
    );
    await resolver.forwardLocalIceCandidateWithInteropPolicy('peer', { candidate: srflx('192.168.1.41') }, 'k');
    expect(sent).toHaveLength(3);
  });

  it.each(['0.0.0.0', '0.1.2.3', '127.0.0.1'])('a raddr of %s teaches nothing', async (raddr) => {
    const { resolver, sent } = setup({ diag: twoAdapters });
    await resolver.forwardLocalIceCandidateWithInteropPolicy('peer', { candidate: MDNS }, 'k');
    await resolver.forwardLocalIceCandidateWithInteropPolicy('peer', { candidate: srflx(raddr) }, 'k');
    expect(sent.map((entry) => addressOf(entry.candidate))).toEqual(['203.0.113.7']);
    await expect(resolver.resolveOrvelInteropRewriteDecision('k')).resolves.toMatchObject({ source: 'none' });
  });

  it('never forwards a relay candidate, by line or by record, and keeps the other fields', async () => {
    const { resolver, sent } = setup({ diag: twoAdapters });
    await resolver.forwardLocalIceCandidateWithInteropPolicy('peer', { candidate: RELAY, sdpMid: '0' }, 'k');
    await resolver.forwardLocalIceCandidateWithInteropPolicy('peer', { candidate: HOST, type: 'relay' }, 'k');
    await resolver.forwardLocalIceCandidateWithInteropPolicy(
      'peer',
      { candidate: HOST, sdpMid: 'v', sdpMLineIndex: '2' as unknown as number, usernameFragment: 'uf' },
      'k',
    );
    await resolver.forwardLocalIceCandidateWithInteropPolicy(
      'peer',
      { candidate: 'candidate:9 1 tcp 1 10.1.2.3 9 typ prflx' },
      'k',
    );
    expect(sent.map((entry) => entry.candidate)).toEqual([
      { candidate: HOST, sdpMid: 'v', sdpMLineIndex: null, usernameFragment: 'uf' },
    ]);
  });

  it('counts a candidate on a send path to a teacher as transport progress', async () => {
    const { resolver, deps } = setup();
    await resolver.forwardLocalIceCandidateWithInteropPolicy('teacher-1', { candidate: RELAY }, 'send-teacher-1');
    await resolver.forwardLocalIceCandidateWithInteropPolicy('student-1', { candidate: HOST }, 'send-student-1');
    expect(deps.noteSendTransportProgress).toHaveBeenCalledTimes(1);
    expect(deps.noteSendTransportProgress).toHaveBeenCalledWith('send-teacher-1');
  });
});

describe('teacher-share native candidates', () => {
  const metadata = { teacherShareSessionId: 'share-9', contract: 'teacher-broadcast-primary' };
  const candidate = (n: number) => ({ candidate: `candidate:${n} 1 udp 2015363327 10.1.2.3 ${40000 + n} typ host` });

  it('wait for the share metadata, at most 16 per student, the oldest dropped', async () => {
    const { resolver, shareSent } = setup();
    for (let n = 1; n <= 17; n++)
      await resolver.dispatchTeacherShareNativeLocalIceCandidate('s1', 'send-s1', candidate(n));
    expect(shareSent).toEqual([]);
    resolver.flushPendingOutboundTeacherShareLocalCandidates('s1', metadata);
    expect(shareSent.map((entry) => entry.candidate.candidate.split(' ')[0])).toEqual(
      Array.from({ length: 16 }, (_, i) => `candidate:${i + 2}`),
    );
    expect(shareSent[0]).toMatchObject({ toId: 's1', metadata });
    resolver.flushPendingOutboundTeacherShareLocalCandidates('s1', metadata);
    expect(shareSent).toHaveLength(16);
  });

  it('use the send key metadata only when it is the same share session', async () => {
    const { resolver, shareSent, shareMetadata } = setup();
    shareMetadata.set('send-s1', metadata);
    await resolver.dispatchTeacherShareNativeLocalIceCandidate('s1', 'teacher-share:s1:share-9', candidate(1));
    await resolver.dispatchTeacherShareNativeLocalIceCandidate('s1', 'teacher-share:s1:share-8', candidate(2));
    expect(shareSent.map((entry) => entry.candidate.candidate.split(' ')[0])).toEqual(['candidate:1']);
    resolver.clearPendingOutboundTeacherShareLocalCandidates('s1');
    resolver.flushPendingOutboundTeacherShareLocalCandidates('s1', metadata);
    expect(shareSent).toHaveLength(1);
  });
});

describe('filterInteropCandidateLines', () => {
  const mdnsOffer = fixture('browser-offer-mdns.sdp');
  const hostOffer = fixture('browser-offer-host.sdp');
  const candidates = (sdp: string) => sdp.split('\r\n').filter((line) => line.startsWith('a=candidate:'));

  it('removes the mDNS lines of a captured offer', () => {
    const result = filterInteropCandidateLines(mdnsOffer);
    expect(result).toMatchObject({
      changed: true,
      removedMdnsCandidateLines: 6,
      removedRelayCandidateLines: 0,
      removedNonRtpComponentCandidateLines: 0,
    });
    expect(candidates(result.sdp)).toEqual([]);
    expect(result.sdp.split('\r\n').length).toBe(mdnsOffer.split('\r\n').length - 6);
    expect(result.sdp.endsWith('\r\n')).toBe(true);
  });

  it('counts each kind removed and keeps component 1 host lines', () => {
    // A relay line as a TURN-configured engine adds it, after the first captured candidate.
    const withRelay = hostOffer.replace(/(a=candidate:[^\r]*\r\n)/, `$1a=${RELAY}\r\n`);
    const result = filterInteropCandidateLines(withRelay);
    expect(result).toMatchObject({
      changed: true,
      removedMdnsCandidateLines: 0,
      removedRelayCandidateLines: 1,
      removedNonRtpComponentCandidateLines: 2,
    });
    expect(candidates(result.sdp).every((line) => line.split(' ')[1] === '1' && !line.includes('relay'))).toBe(true);
    expect(candidates(result.sdp)).toHaveLength(4);
  });

  it('leaves an SDP without such lines unchanged', () => {
    const clean = filterInteropCandidateLines(filterInteropCandidateLines(hostOffer).sdp);
    expect(clean.changed).toBe(false);
  });
});
