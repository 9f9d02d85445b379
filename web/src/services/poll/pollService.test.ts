import { describe, expect, it } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import { newPollConfig, type PollPacket } from './model';
import { PollService, replyErrorKey } from './pollService';

type Body = Record<string, unknown>;

class FakeTransport {
  connected = true;
  sendResult: boolean | Error = true;
  sent: Body[] = [];
  private handler: ((envelope: SocketEnvelope) => void) | null = null;

  isConnected = () => this.connected;
  sendMessage = (msgType: number, body: unknown, requestId?: string): boolean => {
    expect(msgType).toBe(MsgType.CLASSROOM_POLL);
    expect((body as Body).requestId).toBe(requestId);
    if (this.sendResult instanceof Error) throw this.sendResult;
    this.sent.push(body as Body);
    return this.sendResult;
  };
  onMessageType = (_msgType: number, handler: (envelope: SocketEnvelope) => void) => {
    this.handler = handler;
    return () => void (this.handler = null);
  };
  deliver(envelope: Partial<SocketEnvelope>): void {
    this.handler?.({ msgType: MsgType.CLASSROOM_POLL, ...envelope });
  }
  last(): Body {
    return this.sent.at(-1)!;
  }
  reply(data: Body, to = this.last()): void {
    this.deliver({ status: 'success', data: { roomId: to.roomId, requestId: to.requestId, ...data } });
  }
}

const HOST = 'teacher-1';
const view = (revision: number, fields: Body = {}, snapshot: Body = {}) => ({
  ownResponseVersion: 0,
  ...fields,
  snapshot: {
    pollId: 'p1',
    roomId: 7,
    revision,
    status: 'open',
    config: newPollConfig(),
    startedAt: 0,
    serverTime: 1000,
    participantCount: 3,
    respondedCount: 0,
    eligible: true,
    ...snapshot,
  },
});

function setup(roomId: number | null = 7) {
  const timers = new FakeTimers();
  const transport = new FakeTransport();
  const service = new PollService({
    transport,
    timers,
    log: { log: () => undefined, warn: () => undefined, error: () => undefined },
  });
  service.setRoom(roomId, HOST);
  const seen: (PollPacket | null)[] = [];
  service.subscribe((packet) => seen.push(packet));
  return { timers, transport, service, seen };
}

const failure = (promise: Promise<unknown>) =>
  promise.then(
    () => 'resolved',
    (error: Error) => error.message,
  );

describe('PollService', () => {
  it('shares one sync between callers and names requests "poll-<ms>-<n>"', async () => {
    const { timers, transport, service } = setup();
    const a = service.sync();
    const b = service.sync();
    expect(transport.sent).toHaveLength(1);
    expect(transport.last()).toEqual({ action: 'sync', roomId: 7, requestId: `poll-${timers.now()}-1` });
    transport.reply({ generation: 2, view: null });
    expect(await a).toEqual({ roomId: 7, generation: 2, view: null });
    expect(await b).toBe(await a);
    void service.sync().catch(() => undefined);
    expect(transport.sent).toHaveLength(2); // a settled sync is not reused
  });

  it('ignores a reply whose snapshot names another room; the request then times out at 10 s, never resent', async () => {
    const { timers, transport, service, seen } = setup();
    const result = failure(service.sync());
    transport.reply({ generation: 1, view: view(1, {}, { roomId: 8 }) });
    timers.advance(9_999);
    expect(service.getState()).toBeNull();
    timers.advance(1);
    expect(await result).toBe('poll.error.timeout');
    expect(transport.sent).toHaveLength(1);
    expect(seen).toEqual([null]);
  });

  it('drops replies that are not for the bound room or lack a usable generation or view', () => {
    const { transport, service } = setup();
    void service.sync().catch(() => undefined);
    for (const data of [
      { roomId: 8, generation: 1, view: null },
      { generation: -1, view: null },
      { generation: 1.5, view: null },
      { generation: 1 },
      { generation: 1, view: { snapshot: { roomId: 7, revision: 'x' } } },
    ]) {
      transport.reply(data);
    }
    expect(service.getState()).toBeNull();
  });

  it('keeps only newer packets: generation, then revision, then server time', () => {
    const { transport, service, seen } = setup();
    const push = (generation: number, revision: number, serverTime = 1000) =>
      transport.deliver({
        status: 'success',
        data: { roomId: 7, generation, view: view(revision, {}, { serverTime }) },
      });
    push(2, 5);
    push(1, 9); // older generation
    push(2, 4); // older revision
    push(2, 5, 999); // same revision, older server time
    expect(seen.slice(1).map((p) => [p?.generation, p?.view?.snapshot.revision])).toEqual([[2, 5]]);
    push(2, 5, 1001);
    push(3, 1);
    transport.deliver({ status: 'success', data: { roomId: 7, generation: 3, view: null } });
    expect(seen.length).toBe(5);
    expect(service.getState()?.view).toBeNull();
  });

  it('resolves a request with the packet then kept, which may be newer than its own reply', async () => {
    const { transport, service } = setup();
    const result = service.sync();
    const request = transport.last();
    transport.deliver({ status: 'success', data: { roomId: 7, generation: 4, view: view(3) } });
    transport.reply({ generation: 4, view: view(2) }, request);
    expect((await result)?.view?.snapshot.revision).toBe(3);
  });

  it('starts after a sync with the synced generation, and responds and closes on the kept view', async () => {
    const { transport, service } = setup();
    const config = newPollConfig();
    const started = service.start(config);
    transport.reply({ generation: 6, view: null });
    await Promise.resolve();
    await Promise.resolve();
    expect(transport.last()).toMatchObject({ action: 'start', roomId: 7, expectedGeneration: 6, config });
    transport.reply({ generation: 7, view: view(1, { ownResponseVersion: 2 }) });
    await started;
    void service.respond({ kind: 'option', optionId: 'option-2' });
    expect(transport.last()).toMatchObject({
      action: 'respond',
      pollId: 'p1',
      expectedResponseVersion: 2,
      choice: { kind: 'option', optionId: 'option-2' },
    });
    void service.close();
    expect(transport.last()).toMatchObject({ action: 'close', roomId: 7, pollId: 'p1' });
  });

  it('fails at once without a room, a poll, a connection or a send, and fails waiting requests on a room change', async () => {
    const none = setup(null);
    expect(await failure(none.service.sync())).toBe('poll.error.joinRequired');
    expect(await failure(none.service.start(newPollConfig()))).toBe('poll.error.joinRequired');
    const { transport, service, seen } = setup();
    expect(await failure(service.respond({ kind: 'abstain' }))).toBe('poll.error.noPoll');
    expect(await failure(service.close())).toBe('poll.error.noPoll');
    transport.connected = false;
    expect(await failure(service.sync())).toBe('poll.error.disconnected');
    transport.connected = true;
    transport.sendResult = false;
    expect(await failure(service.sync())).toBe('poll.error.sendFailed');
    transport.sendResult = new Error('socket gone');
    expect(await failure(service.sync())).toBe('socket gone');
    transport.sendResult = true;
    transport.deliver({ status: 'success', data: { roomId: 7, generation: 1, view: view(1) } });
    const waiting = failure(service.sync());
    service.setRoom(9, HOST);
    expect(await waiting).toBe('poll.error.connectionChanged');
    expect(service.getState()).toBeNull();
    expect(seen.at(-1)).toBeNull();
    void service.sync().catch(() => undefined);
    expect(transport.last().roomId).toBe(9); // the dropped sync is not shared into the new room
  });

  it('maps refusals by code, then by message', async () => {
    const table: [Body, string][] = [
      [{ errorCode: 'poll_forbidden' }, 'poll.error.forbidden'],
      [{ errorCode: 'poll_invalid' }, 'poll.error.invalid'],
      [{ errorCode: 'poll_not_eligible' }, 'poll.error.notEligible'],
      [{ errorCode: 'poll_closed' }, 'poll.error.closed'],
      [{ errorCode: 'poll_change_disabled' }, 'poll.error.changeDisabled'],
      [{ errorCode: 'poll_abstain_disabled' }, 'poll.error.abstainDisabled'],
      [{ errorCode: 'poll_stale_response' }, 'poll.error.staleResponse'],
      [{ errorCode: 'poll_request_conflict' }, 'poll.error.conflict'],
      [{ errorCode: 'unsupported_msg_type' }, 'poll.error.serverUpdate'],
      [{ message: '수업이 종료되었습니다' }, 'poll.error.classEnded'],
      [{ message: '앱 업데이트가 필요합니다' }, 'poll.error.appUpdate'],
      [{ message: '수업을 시작한 뒤 투표를 진행해 주세요' }, 'poll.error.classNotStarted'],
      [{ message: '투표 상태가 변경되었습니다. 다시 열어 주세요' }, 'poll.error.stateChanged'],
      [{ message: '진행 중인 투표를 먼저 종료해 주세요' }, 'poll.error.activePoll'],
      [{ message: '모든 학생의 앱을 투표 지원 버전으로 업데이트해 주세요' }, 'poll.error.studentAppUpdate'],
      [{ message: '참여할 학생이 없습니다' }, 'poll.error.noParticipants'],
      [{ message: '진행 중인 투표가 없습니다' }, 'poll.error.noPoll'],
      [{ errorCode: 'poll_closed', message: '참여할 학생이 없습니다' }, 'poll.error.closed'],
      [{ errorCode: 'something_new', message: '진행 중인 투표가 없습니다' }, 'poll.error.noPoll'],
      [{ errorCode: 'something_new', message: 'other' }, 'poll.error.requestFailed'],
      [{ message: 'toString' }, 'poll.error.requestFailed'],
    ];
    for (const [envelope, key] of table) expect(replyErrorKey(envelope), JSON.stringify(envelope)).toBe(key);
    const { transport, service } = setup();
    const result = failure(service.sync());
    transport.deliver({ status: 'error', errorCode: 'poll_closed', data: { requestId: transport.last().requestId } });
    expect(await result).toBe('poll.error.closed');
  });

  it('listens again and syncs after reinitialising; cleanup stops listening and fails waiting requests', async () => {
    const { transport, service } = setup();
    const waiting = failure(service.sync());
    service.reinitializeListeners();
    expect(await waiting).toBe('poll.error.connectionChanged');
    expect(transport.sent).toHaveLength(2);
    expect(transport.last().action).toBe('sync');
    service.cleanup();
    transport.deliver({ status: 'success', data: { roomId: 7, generation: 1, view: null } });
    expect(service.getState()).toBeNull();
  });
});
