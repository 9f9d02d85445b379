import { beforeEach, describe, expect, it } from 'vitest';
import { gate, monitoringHarness, T0 } from '../../testing/monitoringHarness';
import { recordMonitoringEvent } from './monitoringLogger';

type Harness = ReturnType<typeof monitoringHarness>;
let h: Harness;

const warning = { module: 'RoomService', eventCode: 'ROOM_JOIN_TIMEOUT', message: 'join timed out' };

const NATIVE = { platform: 'orvel-renderer', release: 'halvorn@0.7.0+orvel-renderer.prod' };

async function granted(harness: Harness) {
  await harness.logger.initialize(NATIVE);
  await harness.logger.setConsent(true);
}

beforeEach(() => {
  h = monitoringHarness();
});

describe('router gates', () => {
  it.each([
    { name: 'identical warnings 1.5 s apart upload once', gapMs: 1_500, verbose: false, uploads: 1 },
    { name: 'identical warnings 2.5 s apart upload twice', gapMs: 2_500, verbose: false, uploads: 2 },
    { name: 'with the verbose window armed both upload', gapMs: 1_500, verbose: true, uploads: 2 },
  ])('$name', async ({ gapMs, verbose, uploads }) => {
    await granted(h);
    if (verbose) h.logger.setVerboseUntil(T0 + 60_000);
    await h.logger.warn(warning);
    h.advance(gapMs);
    await h.logger.warn(warning);
    expect(h.uploadedCodes()).toEqual(Array(uploads).fill('ROOM_JOIN_TIMEOUT'));
    // The native log sees both either way.
    expect(h.callsOf('logging_warn')).toHaveLength(2);
  });

  it('deduplicates fatals for 5 s and lets replayed fatals through', async () => {
    await granted(h);
    const fatal = { module: 'bootstrap', eventCode: 'ORVEL_RENDERER_WINDOW_ERROR', message: 'boom' };
    await h.logger.fatal(fatal);
    h.advance(4_000);
    await h.logger.fatal(fatal);
    await h.logger.fatal({ ...fatal, context: { extra: { replayed_after_restart: true } } });
    h.advance(1_001);
    await h.logger.fatal(fatal);
    expect(h.uploaded.map((e) => e.context.extra?.replayed_after_restart ?? false)).toEqual([false, true, false]);
  });

  it('a code with an upload interval uploads again only after it, unless verbose', async () => {
    await granted(h);
    const sample = {
      module: 'RendererMemorySampler',
      eventCode: 'RENDERER_MEMORY_SAMPLE_UNAVAILABLE',
      message: 'no heap',
    };
    await h.logger.warn(sample);
    h.advance(600_000);
    await h.logger.warn(sample);
    h.advance(1_200_000);
    await h.logger.warn(sample);
    expect(h.uploaded).toHaveLength(2);
    // Samples are never problems and never enter the trail.
    expect(h.logger.getProblemEventCount()).toBe(0);
  });

  it('uploads by severity, by the backend sink, and everything but debug while verbose', async () => {
    await granted(h);
    await h.logger.info({ eventCode: 'ROOM_JOIN_OK', message: 'joined' });
    await h.logger.info({ eventCode: 'ROOM_STATE_EVT', message: 'forced', sinks: { backend: 'log' } });
    await h.logger.error({ eventCode: 'ROOM_JOIN_FAILED', message: 'kept local', sinks: { backend: 'none' } });
    h.logger.setVerboseUntil(T0 + 1_000);
    await h.logger.info({ eventCode: 'SESSION_SUMMARY', message: 'verbose info' });
    await h.logger.debug({ eventCode: 'SESSION_SUMMARY', message: 'verbose debug' });
    expect(h.uploadedCodes()).toEqual(['ROOM_STATE_EVT', 'SESSION_SUMMARY']);
  });

  it('a verbose window asked for 5 hours ends after 1 hour', () => {
    expect(h.logger.setVerboseUntil(T0 + 5 * 3_600_000)).toBe(T0 + 3_600_000);
    h.advance(3_600_000 - 1);
    expect(h.logger.isVerboseArmed()).toBe(true);
    h.advance(1);
    expect(h.logger.isVerboseArmed()).toBe(false);
    expect(h.logger.setVerboseUntil(T0)).toBeNull();
    expect(h.logger.setVerboseUntil(Number.NaN)).toBeNull();
  });

  it('attaches the diagnostic trail of the same module, and the attachment id once prepared', async () => {
    await granted(h);
    await h.logger.info({ module: 'RoomService', eventCode: 'ROOM_CREATE_OK', message: 'created' });
    await h.logger.info({ module: 'Other', eventCode: 'ROOM_STATE_EVT', message: 'elsewhere' });
    h.advance(121_000);
    await h.logger.info({ module: 'RoomService', eventCode: 'ROOM_STATE_EVT', message: 'state' });
    let delivered = 0;
    h.uploader.attachment = { attachmentId: 'att-1', deliver: () => void delivered++ };
    await h.logger.warn(warning);
    const [event] = h.uploaded;
    expect(event.context.extra?.diagnostic_trail_count).toBe(1);
    expect((event.context.extra?.diagnostic_trail as { message: string }[])[0].message).toBe('state');
    expect(event.context.extra?.attachment_id).toBe('att-1');
    expect(delivered).toBe(0);
    h.accepted.forEach((accept) => accept());
    expect(delivered).toBe(1);
  });

  it('a sink that throws is reported once and the event goes on', async () => {
    await granted(h);
    h.uploader.logEvent = () => {
      throw new Error('queue gone');
    };
    await h.logger.warn(warning);
    await h.logger.warn({ ...warning, message: 'another' });
    const selfDiag = h.printed.filter((p) => String(p.args[0]).startsWith('[monitoring-selfdiag]'));
    expect(selfDiag.map((p) => p.args[0])).toEqual(['[monitoring-selfdiag] MONITORING_SINK_THREW sink=ingest']);
    expect(h.logger.getRecentEventTrail({ pattern: 'another' })).toHaveLength(1);
  });
});

describe('console and native log sinks', () => {
  it('prints only warnings and errors in production, marked as the router printing', async () => {
    await h.logger.initialize(NATIVE);
    await h.logger.info({ module: 'M', eventCode: 'ROOM_JOIN_OK', message: 'quiet' });
    await h.logger.warn({ module: 'M', eventCode: 'ROOM_JOIN_TIMEOUT', message: 'loud' });
    await h.logger.error({
      eventCode: 'ROOM_JOIN_FAILED',
      message: 'no module',
      origin: 'js-network',
      error: new Error('x'),
    });
    await h.logger.error({ eventCode: 'ROOM_JOIN_FAILED', message: 'silenced', sinks: { console: 'none' } });
    expect(h.printed.map((p) => [p.level, ...p.args.slice(0, 2)])).toEqual([
      ['warn', '[M] ROOM_JOIN_TIMEOUT', 'loud'],
      ['error', '[js-network] ROOM_JOIN_FAILED', 'no module'],
    ]);
  });

  it('writes the native log at the event level with the code, tags and extra as details', async () => {
    await h.logger.initialize({ ...NATIVE, release: 'r1' });
    h.logger.setRoomScope({ roomId: 42, role: 'teacher' });
    await h.logger.fatal({ module: 'M', eventCode: 'X_FATAL', message: 'down', context: { extra: { a: 1 } } });
    await h.logger.debug({ eventCode: 'X_DEBUG', message: 'd', sinks: { orvelLocal: false } });
    expect(h.callsOf('logging_error')).toEqual([
      {
        source: 'M',
        message: 'down',
        details: {
          eventCode: 'X_FATAL',
          platform: 'orvel-renderer',
          origin: 'js-router',
          release: 'r1',
          environment: 'production',
          room_id: '42',
          user_role: 'teacher',
          a: 1,
        },
      },
    ]);
    expect(h.callsOf('logging_debug')).toEqual([]);
  });

  it('tags a catalogued code with its domain, so the console can group it; a caller tag wins', async () => {
    await h.logger.initialize(NATIVE);
    await h.logger.warn({ module: 'M', eventCode: 'NAVIGATION_LOOP_DETECTED', message: 'loop' });
    await h.logger.warn({ module: 'M', eventCode: 'NOT_IN_THE_CATALOGUE', message: 'other' });
    await h.logger.warn({
      module: 'M',
      eventCode: 'SOCKET_DISCONNECTED',
      message: 'own',
      context: { tags: { event_domain: 'custom' } },
    });
    const domains = h.callsOf('logging_warn').map((call) => (call as { details: Record<string, unknown> }).details);
    expect(domains.map((details) => details.event_domain)).toEqual(['navigation', undefined, 'custom']);
  });

  it('a failing native log is reported once', async () => {
    h.failing.add('logging_warn');
    await h.logger.initialize(NATIVE);
    await h.logger.warn(warning);
    await h.logger.warn(warning);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const lines = h.printed.filter((p) => p.args[0] === '[monitoring-selfdiag] ORVEL_LOCAL_LOG_WRITE_FAILED');
    expect(lines).toHaveLength(1);
  });
});

describe('consent', () => {
  it('withdrawing and granting again gives a new device id and uploads only what came after the grant', async () => {
    await granted(h);
    const firstId = h.store.deviceId;
    await h.logger.warn(warning);
    expect(h.uploaded[0].deviceId).toBe(firstId);

    await h.logger.setConsent(false);
    expect(h.callsOf('monitoring_set_consent').at(-1)).toEqual({ enabled: false, deviceId: null });
    h.advance(10_000);
    await h.logger.error({ module: 'Before', eventCode: 'ROOM_JOIN_FAILED', message: 'while withdrawn' });
    expect(h.uploaded).toHaveLength(1);

    h.advance(10_000);
    await h.logger.setConsent(true);
    const secondId = h.store.deviceId;
    expect(secondId).not.toBe(firstId);
    expect(h.callsOf('monitoring_set_consent').at(-1)).toEqual({ enabled: true, deviceId: secondId });
    expect(h.logger.getConsentFloor()).toBe(T0 + 20_000);
    expect(h.logger.getRecentEventTrail()).toEqual([]);
    await h.logger.warn({ ...warning, message: 'after the grant' });
    expect(h.uploaded.map((e) => [e.message, e.deviceId])).toEqual([
      ['join timed out', firstId],
      ['after the grant', secondId],
    ]);
  });

  it('an older consent change that finishes late changes nothing', async () => {
    await h.logger.initialize(NATIVE);
    const slowRead = gate();
    h.gates.readDeviceId = slowRead.promise;
    const older = h.logger.setConsent(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    delete h.gates.readDeviceId;
    await h.logger.setConsent(false);
    const consentCalls = h.callsOf('monitoring_set_consent').length;
    slowRead.open();
    await older;
    expect(h.logger.isConsentGranted()).toBe(false);
    expect(h.logger.isUploadEnabled()).toBe(false);
    expect(h.callsOf('monitoring_set_consent')).toHaveLength(consentCalls);
    await h.logger.warn(warning);
    expect(h.uploaded).toEqual([]);
  });

  it('at start the floor comes from the stored grant time and never moves back', async () => {
    h.store.consent = true;
    h.store.grantedAt = T0 - 50_000;
    h.store.deviceId = '00000000-0000-4000-8000-00000000abcd';
    await h.logger.initialize(NATIVE);
    await h.logger.refreshConsent();
    expect(h.logger.getConsentFloor()).toBe(T0 - 50_000);
    expect(h.callsOf('monitoring_set_consent')).toEqual([
      { enabled: true, deviceId: '00000000-0000-4000-8000-00000000abcd' },
    ]);
    h.store.grantedAt = T0 - 90_000;
    await h.logger.refreshConsent();
    expect(h.logger.getConsentFloor()).toBe(T0 - 50_000);
  });

  it('a failing native consent call is reported once per channel', async () => {
    h.failing.add('monitoring_set_consent');
    h.failing.add('monitoring_configure');
    await granted(h);
    await h.logger.setConsent(false);
    const lines = h.printed.map((p) => p.args[0]).filter((t) => String(t).includes('CONSENT_PROPAGATION_FAILED'));
    expect(lines).toEqual([
      '[monitoring-selfdiag] CONSENT_PROPAGATION_FAILED channel=orvel-tolvic-config',
      '[monitoring-selfdiag] CONSENT_PROPAGATION_FAILED channel=orvel-tolvic',
    ]);
  });
});

describe('native ingest settings', () => {
  // [service URL, ingest URL, whether the bearer goes to the ingest, the origin sent]
  it.each([
    [
      'https://api.example.org',
      'https://api.example.org/api/v1/admin/monitoring/ingest',
      true,
      'https://api.example.org:443',
    ],
    ['https://API.example.org:443/', 'https://api.example.org/x', true, 'https://api.example.org:443'],
    ['http://127.0.0.1:8080', 'http://127.0.0.1:8080/ingest', true, 'http://127.0.0.1:8080'],
    ['http://127.0.0.1', 'http://127.0.0.1:80/ingest', true, 'http://127.0.0.1:80'],
    ['https://api.example.org', 'https://ingest.example.net/in', false, 'https://api.example.org:443'],
    ['https://api.example.org', 'http://api.example.org/in', false, 'https://api.example.org:443'],
    ['https://api.example.org', 'https://api.example.org:8443/in', false, 'https://api.example.org:443'],
    ['https://user@api.example.org', 'https://api.example.org/in', false, null],
    ['not a url', 'https://api.example.org/in', false, null],
  ] as const)('service %s, ingest %s', async (service, ingest, token, origin) => {
    const harness = monitoringHarness({ serviceUrl: service });
    await harness.logger.initialize({ ...NATIVE, ingest: { url: ingest } });
    expect(harness.callsOf('monitoring_set_auth')).toEqual([{ token: token ? 'bearer-token' : null, origin }]);
    expect(harness.callsOf('monitoring_configure')).toEqual([
      { url: ingest, enabled: true, release: NATIVE.release, environment: 'production' },
    ]);
    await harness.logger.onAccessTokenChanged('rotated');
    expect(harness.callsOf('monitoring_set_auth')[1]).toEqual({ token: token ? 'rotated' : null, origin });
  });

  it('upload stays off outside production unless sending in development is on', async () => {
    await h.logger.initialize({ ...NATIVE, environment: 'dev' });
    await h.logger.setConsent(true);
    expect(h.logger.isUploadEnabled()).toBe(false);
    const dev = monitoringHarness({ sendInDev: 'true' });
    await dev.logger.initialize({ ...NATIVE, environment: 'development' });
    await dev.logger.setConsent(true);
    expect(dev.logger.isUploadEnabled()).toBe(true);
  });
});

describe('event building', () => {
  it('recent event trail: pattern on code or message, the last `limit`, without timestampMs', async () => {
    await h.logger.initialize(NATIVE);
    for (let i = 0; i < 5; i++) await h.logger.info({ eventCode: 'ROOM_STATE_EVT', message: `state ${i}` });
    await h.logger.info({ eventCode: 'SESSION_SUMMARY', message: 'summary' });
    const trail = h.logger.getRecentEventTrail({ pattern: 'room_state', limit: 2 });
    expect(trail.map((e) => e.message)).toEqual(['state 3', 'state 4']);
    expect(trail[0]).not.toHaveProperty('timestampMs');
    h.advance(600_001);
    expect(h.logger.getRecentEventTrail()).toEqual([]);
  });

  it('captureComponentError carries the user actions and session id', async () => {
    await granted(h);
    await h.logger.captureComponentError(new Error('render failed'), 'ClassScreen', { screen: 'x' });
    const [event] = h.uploaded;
    expect(event).toMatchObject({
      eventCode: 'VORDA_COMPONENT_ERROR',
      message: 'render failed',
      origin: 'js-error-boundary',
      context: { module: 'ClassScreen', handled: true, extra: { screen: 'x', environment: 'production' } },
    });
    expect(event.context.extra?.session_id).toBe(event.context.sessionId);
  });

  it('recordMonitoringEvent: error or else warn, handled, the reason as a tag, any value as an error', async () => {
    await granted(h);
    const options = { roomId: 12, reason: 'timeout' };
    await recordMonitoringEvent(
      'error',
      'RoomService',
      'ROOM_JOIN_FAILED',
      'join failed',
      { code: 7 },
      options,
      h.logger,
    );
    await recordMonitoringEvent('info', 'RoomService', 'ROOM_JOIN_TIMEOUT', 'slow', 'plain text', {}, h.logger);
    const seen = h.uploaded.map((e) => [
      e.severity,
      e.context.handled,
      e.context.roomId,
      e.context.tags.failure_reason,
    ]);
    expect(seen.map((row, i) => [...row, h.uploaded[i].error?.message])).toEqual([
      ['error', true, '12', 'timeout', '{"code":7}'],
      ['warn', true, undefined, undefined, 'plain text'],
    ]);
  });

  it('consent given before the ingest settings are known starts upload once they are', async () => {
    const late = monitoringHarness();
    late.store.consent = true;
    await late.logger.initialize({ ...NATIVE, ingest: { url: '' } });
    await late.logger.refreshConsent();
    expect(late.logger.isUploadEnabled()).toBe(false);
    await late.logger.applyRuntimeSettings({
      ingest: { url: 'https://api.example.org/api/v1/admin/monitoring/ingest' },
    });
    expect(late.logger.isUploadEnabled()).toBe(true);
  });
});
