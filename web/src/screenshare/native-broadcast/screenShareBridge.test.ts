// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { failure, installFakeOrvel, reply, type FakeOrvel } from '../../testing/fakeOrvel';
import type { MonitoringEventInput } from '../../services/monitoring/monitoringLogger';
import { createScreenShareBridge } from './screenShareBridge';
import type { TransmitResponse } from '../../services/featureSockets/screenShareService';
import { TransmitAcknowledgement } from './transmitAck';

let fake: FakeOrvel | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
  vi.restoreAllMocks();
});

describe('screen share bridge', () => {
  it('lists displays and titled windows; a failure is an empty list', async () => {
    fake = installFakeOrvel();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    fake.script(
      'wgc_get_displays',
      reply([
        { index: 0, name: 'Display 1 (Primary) - 1920x1080', x: 0, y: 0, width: 1920, height: 1080, is_primary: true },
        { index: 1, name: 'Display 2 - 1280x1024', x: 1920, y: 0, width: 1280, height: 1024, is_primary: false },
      ]),
    );
    fake.script(
      'wgc_get_windows',
      reply([
        { hwnd: 11, title: 'Notes', width: 1, height: 1 },
        { hwnd: 12, title: '  ', width: 1, height: 1 },
      ]),
    );
    const bridge = createScreenShareBridge();
    expect(await bridge.getScreenSources()).toEqual([
      {
        id: 'screen:0',
        name: 'Display 1 (Primary) - 1920x1080',
        displayBounds: { x: 0, y: 0, width: 1920, height: 1080 },
      },
      { id: 'screen:1', name: 'Display 2 - 1280x1024', displayBounds: { x: 1920, y: 0, width: 1280, height: 1024 } },
      { id: 'window:11', name: 'Notes' },
    ]);
    fake.script('wgc_get_windows', failure('enumeration failed'));
    expect(await bridge.getScreenSources()).toEqual([]);
  });

  it.each([
    [
      { id: 'window:77', name: 'w' },
      { source_kind: 'window', hwnd: 77 },
    ],
    [
      { id: 'wgc-window:78', name: 'w' },
      { source_kind: 'window', hwnd: 78 },
    ],
    [
      { id: 'screen:1', name: 's', displayBounds: { x: 1920, y: 0, width: 1, height: 1 } },
      { source_kind: 'screen', monitor_x: 1920, monitor_y: 0 },
    ],
    [{ id: 'screen:0', name: 's' }, { source_kind: 'screen' }],
  ])('asks a thumbnail of %o with %o', async (source, options) => {
    fake = installFakeOrvel();
    fake.script('wgc_capture_thumbnail', reply('data:image/jpeg;base64,AA=='));
    expect(await createScreenShareBridge().captureSourceThumbnail(source)).toBe('data:image/jpeg;base64,AA==');
    expect(fake.callsOf('wgc_capture_thumbnail')).toEqual([{ options }]);
  });

  it('a zero window handle or a failed capture yields null', async () => {
    fake = installFakeOrvel();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    fake.script('wgc_capture_thumbnail', failure('thumbnail capture timed out'));
    const bridge = createScreenShareBridge();
    expect(await bridge.captureSourceThumbnail({ id: 'window:0', name: 'w' })).toBeNull();
    expect(fake.callsOf('wgc_capture_thumbnail')).toEqual([]);
    expect(await bridge.captureSourceThumbnail({ id: 'screen:0', name: 's' })).toBeNull();
  });
});

describe('transmit acknowledgement', () => {
  it('keeps a result of the current transmission and ignores stale ones', () => {
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    const events: MonitoringEventInput[] = [];
    let deliver: ((r: TransmitResponse) => void) | null = null;
    const subscribe = vi.fn((callback) => ((deliver = callback), () => undefined));
    const ack = new TransmitAcknowledgement({
      now: () => 50_000,
      log: (_s, e) => void events.push(e),
      current: () => ({ sessionId: '7', startedAtMs: 10_000, runToken: 'run-1', runtimeGeneration: 3 }),
    });
    ack.ensureListener(subscribe);
    ack.ensureListener(subscribe);
    expect(subscribe).toHaveBeenCalledTimes(1);
    const response = { clientId: 'teacher-1', success: true, multicastIp: '', multicastPort: 0 };
    deliver!({ ...response, roomId: 8, processedAt: 20_000 });
    deliver!({ ...response, roomId: 7, processedAt: 9_000 });
    expect(ack.getLast()).toBeNull();
    deliver!({ ...response, roomId: 7, processedAt: 20_000 });
    expect(events.map((e) => e.eventCode)).toEqual([
      'TEACHER_SHARE_TRANSMIT_RESULT_ACK_IGNORED_STALE_SESSION',
      'TEACHER_SHARE_TRANSMIT_RESULT_ACK_IGNORED_STALE_PROCESSED_AT',
      'TEACHER_SHARE_TRANSMIT_RESULT_ACK',
    ]);
    expect(ack.traceContext()).toEqual({
      transmitAckSuccess: true,
      transmitAckRunToken: 'run-1',
      transmitAckGeneration: 3,
      transmitAckArrivedAtMs: 50_000,
    });
  });
});
