// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../../testing/fakeTimers';
import { writeSurveillancePacket } from '../../../screenshare/lanes/surveillancePacket';
import { MonitoringService, type CommittedFrame } from '../../../screenshare/monitoring/monitoringService';
import { TeacherThumbnailReception } from '../../../screenshare/orvel-webrtc/receive/thumbnailReception';
import { DcThumbnailPicture } from './DcThumbnailPicture';
import { idleGridServices, type GridServices } from './gridServices';
import { MonitoringGrid } from './MonitoringGrid';
import { GridThumbnailCache } from './thumbnailCache';
import type { PicturePainter } from './tilePicture';
import type { GridTile, TileEntry } from './tiles';

afterEach(cleanup);

const entry = (clientId: string, thumbnail: string | null = 'data:image/jpeg;base64,/9j/AA'): TileEntry => ({
  clientId,
  clientName: clientId,
  clientProfile: { type: 'student' },
  thumbnail,
  lastUpdate: 0,
});

function grid(tiles: GridTile[], services: GridServices = idleGridServices) {
  const timers = new FakeTimers();
  const onOpen = vi.fn();
  const view = render(
    <MonitoringGrid
      tiles={tiles}
      filmstrip={false}
      networkMode="webrtc_p2p"
      services={services}
      timers={timers}
      renderTile={(tile) => <span data-testid={`tile-${tile.entry.clientId}`} />}
      onOpen={onOpen}
      canOpen={(tile) => !!tile.entry.thumbnail}
      background="#fff"
      t={(key) => key}
      log={{ warn: vi.fn() }}
    />,
  );
  return { view, timers, onOpen };
}

describe('the grid', () => {
  it('an empty grid shows the background scene instead of cells', () => {
    const { view } = grid([]);
    expect(view.getByTestId('landing-grid-empty').textContent).toContain('monitoring.screenShareWillAppearHere');
    expect(view.queryByTestId('landing-grid')).toBeNull();
  });

  it.each([
    [600, 1],
    [800, 0],
  ])('a second press %i ms later opens the student %i times, with the fallback record', (gap, opens) => {
    const { view, timers, onOpen } = grid([{ kind: 'disconnected', entry: entry('s1'), stream: null }]);
    const cell = view.getByTestId('grid-cell-s1');
    fireEvent.pointerDown(cell);
    timers.advance(gap);
    fireEvent.pointerDown(cell);
    expect(onOpen).toHaveBeenCalledTimes(opens);
    if (opens) expect(onOpen.mock.calls[0][0]).toMatchObject({ clientId: 's1', authoritativeSource: 'dc-thumbnail' });
  });

  it('opens the active stream record, and not a tile with nothing to show', () => {
    const stream = { clientId: 's1', sessionId: 'sess-1' };
    const { view, onOpen } = grid([
      { kind: 'stream', entry: entry('s1'), stream },
      { kind: 'waiting', entry: entry('s2', null), stream: null },
    ]);
    for (const id of ['s1', 's1', 's2', 's2']) fireEvent.pointerDown(view.getByTestId(`grid-cell-${id}`));
    expect(onOpen.mock.calls).toEqual([[stream]]);
  });

  it('queues the page shown for recovery', async () => {
    const enqueueRecovery = vi.fn();
    const services = { ...idleGridServices, enqueueRecovery };
    const stream = { clientId: 's1' };
    const { view } = grid([{ kind: 'stream', entry: entry('s1'), stream }], services);
    await act(async () => undefined);
    expect(enqueueRecovery).toHaveBeenCalledWith(stream);
    expect(view.getByTestId('landing-grid').dataset.pages).toBe('1');
  });
});

describe('the tile picture', () => {
  const frame = (correlationId: string): CommittedFrame => ({
    correlationId,
    sourceTimestamp: 1,
    imageBase64: '/9j/BB',
    receivedAt: 1,
    deliveredAt: 1,
    committedAt: 1,
    epoch: 0,
    runtimeSessionKey: null,
  });

  const committedPolicy = {
    getThumbnailPresentationPolicy: () => ({
      imageSource: 'committed-current-frame' as const,
      showCachedImage: true,
      gate: idleGridServices.monitoring.getThumbnailLivePromotionGate('x'),
    }),
  };

  function picture(tileEntry: TileEntry, monitoring: Partial<GridServices['monitoring']>, epoch = 0) {
    const report = vi.fn();
    const reportThumbnailRenderState = vi.fn(() => null);
    const services: GridServices = {
      ...idleGridServices,
      report,
      monitoring: {
        ...idleGridServices.monitoring,
        reportThumbnailRenderState,
        getPendingSurveillanceResumeState: () => ({ epoch, active: false }),
        ...monitoring,
      },
    };
    const timers = new FakeTimers();
    const log = { warn: vi.fn() };
    const props = {
      entry: tileEntry,
      authoritative: true,
      authoritativeSource: 'dc-thumbnail',
      screenState: null as string | null,
      services,
      timers,
      pictures: null,
      waitingText: 'monitoring.waiting',
      log,
    };
    const view = render(<DcThumbnailPicture {...props} />);
    return { view, report, reportThumbnailRenderState, timers, log, props };
  }

  it('reports its render state and the first live picture once per source and epoch', () => {
    const { view, report, reportThumbnailRenderState, props } = picture(entry('s7'), {
      ...committedPolicy,
      getCommittedCurrentSurveillanceFrame: () => frame('c1'),
    });
    expect(view.getByTestId('grid-tile-picture-s7').dataset).toMatchObject({
      renderState: 'live',
      reason: 'current-frame-commit-authoritative',
      source: 'committed-current-frame',
    });
    expect(reportThumbnailRenderState).toHaveBeenCalledWith(
      expect.objectContaining({ clientId: 's7', renderState: 'live', reason: 'current-frame-commit-authoritative' }),
    );
    const firsts = () => report.mock.calls.filter(([e]) => e.cause === 'first_tile_rendered');
    expect(firsts()).toHaveLength(1);
    expect(firsts()[0][0]).toMatchObject({
      lane: 'student_thumbnail',
      role: 'recv',
      phase: 'decode',
      outcome: 'ok',
      module: 'monitoring-grid',
      message: 'student_thumbnail|recv|s7|first_tile_rendered',
    });
    view.rerender(<DcThumbnailPicture {...props} />);
    expect(firsts()).toHaveLength(1);
    const again = picture(
      entry('s7'),
      { ...committedPolicy, getCommittedCurrentSurveillanceFrame: () => frame('c2') },
      4,
    );
    expect(again.report.mock.calls.filter(([e]) => e.cause === 'first_tile_rendered')).toHaveLength(1);
  });

  // A tile that is not authoritative drops its picture at once when the source goes, unless the device is in a
  // screen state or was just woken; a device back from a screen state hides its health badge for 8 s.
  it('holds the last picture 450 ms for a device in a screen state, and hides the badge 8 s after it wakes', () => {
    let current: CommittedFrame | null = frame('c1');
    const { view, timers, props } = picture(entry('s9', null), {
      ...committedPolicy,
      getCommittedCurrentSurveillanceFrame: () => current,
    });
    const services = { ...props.services, health: () => ({ health: 'recovering', sinceMs: 0 }) };
    const show = (over: Partial<typeof props>) =>
      view.rerender(<DcThumbnailPicture {...props} services={services} authoritative={false} {...over} />);
    const image = () => view.queryByTestId('grid-tile-image-s9');
    const health = () => view.getByTestId('grid-tile-picture-s9').dataset.health;
    act(() => timers.advance(3_000));
    show({});
    expect(image()).not.toBeNull();
    current = null;
    show({});
    expect(image()).toBeNull();

    current = frame('c2');
    show({ screenState: 'screen-off' });
    expect(health()).toBe('recovering');
    current = null;
    show({ screenState: 'screen-off' });
    expect(image()).not.toBeNull();
    act(() => timers.advance(449));
    expect(image()).not.toBeNull();
    act(() => timers.advance(1));
    expect(image()).toBeNull();

    show({ screenState: null });
    expect(health()).toBe('healthy');
    act(() => timers.advance(7_999));
    show({ screenState: null });
    expect(health()).toBe('healthy');
    act(() => timers.advance(1));
    show({ screenState: null });
    expect(health()).toBe('recovering');
  });

  // The picture's road from the lane to the tile: the lane's bytes are what the tile decodes (no Base64 read
  // back), once per picture, however often the grid renders.
  it("decodes a lane picture from the lane's own bytes, once per picture", () => {
    const timers = new FakeTimers();
    const log = { log: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() };
    const monitoring = new MonitoringService({ timers, log });
    const reception = new TeacherThumbnailReception({
      now: () => timers.now(),
      log,
      handleDataChannelThumbnail: (handoff) => monitoring.handleDataChannelThumbnail(handoff),
      noteVisibility: () => undefined,
      resumeChain: () => null,
      userNameOf: () => null,
      noteEvidence: () => undefined,
      publish: () => undefined,
    });
    const decoded: { bytes: Uint8Array; type: string }[] = [];
    const painter: PicturePainter = {
      decode: (bytes, type) => {
        decoded.push({ bytes, type });
        return new Promise(() => undefined);
      },
      draw: vi.fn(),
    };
    const packet = (ts: number) =>
      writeSurveillancePacket(
        { cid: 's1', ts, fmt: 'jpeg' },
        Uint8Array.from({ length: 3_000 }, (_, i) => i + ts),
      );
    const first = packet(5);
    reception.receive('s1', 1, first);
    const services: GridServices = { ...idleGridServices, monitoring, painter };
    const props = {
      entry: entry('s1', null),
      authoritative: true,
      authoritativeSource: 'dc-thumbnail',
      screenState: null,
      services,
      timers,
      pictures: null,
      waitingText: 'monitoring.waiting',
      log: { warn: vi.fn() },
    };
    const view = render(<DcThumbnailPicture {...props} />);
    expect(decoded).toHaveLength(1);
    expect(decoded[0].type).toBe('image/jpeg');
    expect(decoded[0].bytes.buffer).toBe(first.buffer);
    for (let n = 0; n < 3; n++) view.rerender(<DcThumbnailPicture {...props} />);
    expect(decoded).toHaveLength(1);
    const second = packet(6);
    act(() => void reception.receive('s1', 1, second));
    expect(decoded).toHaveLength(2);
    expect(decoded[1].bytes.buffer).toBe(second.buffer);
  });

  // The grid renders when students come and go; the tile follows its own student's pictures in the cache, and its
  // 500 ms health poll re-renders it only when what it shows changes.
  it("follows its student's pictures in the cache, and re-renders on the poll only for a change", () => {
    const timers = new FakeTimers();
    const cache = new GridThumbnailCache({ timers, monitoring: idleGridServices.monitoring, log: { warn: vi.fn() } });
    const decoded: Uint8Array[] = [];
    const painter: PicturePainter = {
      decode: (bytes) => (decoded.push(bytes), new Promise(() => undefined)),
      draw: vi.fn(),
    };
    let health = { health: 'healthy', sinceMs: null as number | null };
    const policy = vi.fn(idleGridServices.monitoring.getThumbnailPresentationPolicy);
    const services: GridServices = {
      ...idleGridServices,
      painter,
      health: () => health,
      monitoring: { ...idleGridServices.monitoring, getThumbnailPresentationPolicy: policy },
    };
    const thumbnail = (n: number) => ({
      clientId: 's1',
      timestamp: n,
      imageBase64: '/9j/AA',
      imageBytes: Uint8Array.of(n),
      correlationId: `c${n}`,
      receivedAt: n,
      deliveredAt: n,
    });
    cache.intake(thumbnail(1));
    const view = render(
      <DcThumbnailPicture
        entry={entry('s1', null)}
        authoritative={false}
        authoritativeSource={null}
        screenState={null}
        services={services}
        timers={timers}
        pictures={cache}
        waitingText="monitoring.waiting"
        log={{ warn: vi.fn() }}
      />,
    );
    expect(decoded.map((bytes) => bytes[0])).toEqual([1]);
    act(() => {
      timers.advance(250);
      cache.intake(thumbnail(2));
    });
    expect(decoded.map((bytes) => bytes[0])).toEqual([1, 2]);
    const renders = policy.mock.calls.length;
    act(() => timers.advance(5_000));
    expect(policy.mock.calls.length).toBeLessThanOrEqual(renders + 1);
    health = { health: 'recovering', sinceMs: timers.now() };
    act(() => timers.advance(2_500));
    expect(view.getByTestId('grid-tile-picture-s1').dataset.health).toBe('healthy');
    act(() => timers.advance(1_000));
    expect(view.getByTestId('grid-tile-picture-s1').dataset.health).toBe('recovering');
  });

  it('an authoritative tile with no picture after 1.5 s logs that it waits for an image source', () => {
    const { view, report, timers, log } = picture(entry('s8', null), {});
    expect(view.getByText('monitoring.waiting')).toBeTruthy();
    act(() => timers.advance(1_499));
    expect(log.warn).not.toHaveBeenCalled();
    act(() => timers.advance(1));
    expect(log.warn).toHaveBeenCalledWith('[MonitoringGrid] DC_THUMBNAIL_WAITING_FOR_IMAGE_SOURCE', expect.anything());
    expect(report).toHaveBeenCalledWith(
      expect.objectContaining({ outcome: 'fail', cause: 'tile_no_payload_committed' }),
    );
  });
});
