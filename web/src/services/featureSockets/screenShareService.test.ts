import { beforeEach, describe, expect, it } from 'vitest';
import { FakeFeatureTransport } from '../../testing/fakeFeatureTransport';
import { FakeTimers } from '../../testing/fakeTimers';
import { MsgType } from '../socket/msgTypes';
import { ScreenShareService, type ScreenShareNotification } from './screenShareService';

const quiet = { log: () => undefined, warn: () => undefined, error: () => undefined };

let transport: FakeFeatureTransport;
let clock: FakeTimers;
let room: { roomId: number | null; currentClientId: string | null };
let committed: { streams: unknown[]; reason: string }[];
let service: ScreenShareService;

beforeEach(() => {
  transport = new FakeFeatureTransport();
  clock = new FakeTimers();
  room = { roomId: 7, currentClientId: 'teacher-1' };
  committed = [];
  service = new ScreenShareService({
    transport,
    timers: clock,
    log: quiet,
    room: { getRoomState: () => room },
    projectionStreams: { commitActiveStreams: (streams, reason) => void committed.push({ streams, reason }) },
  });
  service.ensureListenersSetup();
});

const notify = (roomId: number, clientId: string) =>
  transport.success(MsgType.SCREEN_SHARE_NOTIFICATION, { roomId, eventType: 'start', clientId });

describe('notification queue', () => {
  it('hands a late subscriber the queue in order, without another room’s entries, and then delivers directly', () => {
    notify(7, 'a');
    notify(3, 'stale');
    notify(7, 'b');
    const seen: ScreenShareNotification[] = [];
    service.onScreenShareNotification((n) => seen.push(n));
    expect(seen.map((n) => n.clientId)).toEqual(['a', 'b']);
    expect(seen[0]).toMatchObject({ eventType: 'start', activeStreams: [] });
    notify(7, 'c');
    expect(seen.map((n) => n.clientId)).toEqual(['a', 'b', 'c']);
  });

  it('keeps at most 50: the 51st drops the oldest', () => {
    for (let i = 1; i <= 51; i++) notify(7, `c${i}`);
    const seen: unknown[] = [];
    service.onScreenShareNotification((n) => seen.push(n.clientId));
    expect(seen).toHaveLength(50);
    expect(seen[0]).toBe('c2');
    expect(seen.at(-1)).toBe('c51');
  });

  it('ignores notifications whose status is not success, and a throwing subscriber does not stop the others', () => {
    transport.deliver(MsgType.SCREEN_SHARE_NOTIFICATION, { status: 'error', data: { roomId: 7 } });
    const seen: unknown[] = [];
    service.onScreenShareNotification(() => {
      throw new Error('screen failed');
    });
    service.onScreenShareNotification((n) => seen.push(n.clientId));
    notify(7, 'x');
    expect(seen).toEqual(['x']);
  });
});

describe('transmit responses', () => {
  it('gives a new subscriber the last response, with the defaults for what the reply left out', () => {
    transport.deliver(MsgType.SCREEN_SHARE_TRANSMIT_RESULT, { status: 'success', data: {} });
    const seen: unknown[] = [];
    service.onScreenShareTransmitResponse((r) => seen.push(r));
    expect(seen).toEqual([
      { clientId: '', roomId: 0, success: true, processedAt: clock.now(), multicastIp: '', multicastPort: 0 },
    ]);
  });

  it('takes status and data from the body when the envelope has none, and the data’s own success first', () => {
    transport.deliver(MsgType.SCREEN_SHARE_TRANSMIT_RESULT, {
      body: { status: 'success', clientId: 's-1', roomId: 7, success: false, timestamp: 123 },
    });
    const seen: unknown[] = [];
    service.onScreenShareTransmitResponse((r) => seen.push(r));
    expect(seen[0]).toMatchObject({ clientId: 's-1', roomId: 7, success: false, processedAt: 123 });
  });
});

describe('reports and stops', () => {
  it('sends only for the current room', () => {
    expect(service.reportTransmitResult('teacher-1', 8, '', 0, true, null)).toBe(false);
    expect(service.stopScreenShare('teacher-1', 8, '', 0, 'user')).toBe(false);
    expect(transport.sent).toHaveLength(0);
    expect(service.reportTransmitResult('teacher-1', 7, '', 0, true, null)).toBe(true);
    expect(service.stopScreenShare('teacher-1', 7, '', 0, 'user', { stopOrigin: 'teacher' })).toBe(true);
    expect(transport.lastBody(MsgType.SCREEN_SHARE_STOP_REQUEST)).toEqual({
      clientId: 'teacher-1',
      roomId: 7,
      multicastIp: '',
      multicastPort: 0,
      stopReason: 'user',
      stopOrigin: 'teacher',
    });
  });

  it('turns an incoming stop request into a "stop" notification and hands the raw envelope to stop subscribers', () => {
    const raw: unknown[] = [];
    const seen: ScreenShareNotification[] = [];
    service.onScreenShareStopResponse((e) => raw.push(e));
    service.onScreenShareNotification((n) => seen.push(n));
    transport.success(MsgType.SCREEN_SHARE_STOP_REQUEST, { roomId: 7, clientId: 's-1', reason: 'closed' });
    expect(raw).toHaveLength(1);
    expect(seen[0]).toMatchObject({
      eventType: 'stop',
      clientId: 's-1',
      timestamp: clock.now(),
      message: '화면 공유가 중단되었습니다',
      stopReason: 'closed',
    });
  });
});

it('announces streams already running on join, 50 ms apart, skipping this client’s own', () => {
  const seen: ScreenShareNotification[] = [];
  service.onScreenShareNotification((n) => seen.push(n));
  const streams = [
    { clientId: 's-1', startedAt: 100, clientProfile: { userName: '김학생' } },
    { clientId: 'teacher-1', startedAt: 200 },
    { clientId: 's-3', startedAt: 300 },
  ];
  service.handleActiveStreamsOnJoin(streams);
  expect(committed).toEqual([{ streams, reason: 'ScreenShareService.handleActiveStreamsOnJoin' }]);
  clock.advance(0);
  expect(seen.map((n) => n.message)).toEqual(['김학생님의 화면 공유가 이미 진행 중입니다']);
  clock.advance(99);
  expect(seen).toHaveLength(1);
  clock.advance(1);
  expect(seen[1]).toMatchObject({
    eventType: 'start',
    clientId: 's-3',
    timestamp: 300,
    roomId: 7,
    activeStreams: streams,
  });
  expect(seen[1].message).toBe('s-3님의 화면 공유가 이미 진행 중입니다');
});
