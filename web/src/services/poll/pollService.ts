// `PollService`: the live poll of the bound room through the classroom service's poll message. Every action is a
// request with its own id, sent once and failed by a 10 s timer; syncs made while one is in flight share it.
// Replies and pushes are kept only when they belong to the bound room and are not older than what is already kept
// (generation, then revision, then server time), so a late reply never rolls the poll back. Single page thread;
// timers injected.
import {
  dataOf,
  isObject,
  isSuccess,
  replyRequestId,
  Subscribers,
  type FeatureLog,
  type FeatureTransport,
  type Json,
} from '../featureSockets/common';
import type { Timers } from '../http/timers';
import { MsgType, type SocketEnvelope } from '../socket/msgTypes';
import type { PollChoice, PollConfig, PollPacket, PollView } from './model';
import { fromRoomHost } from '../room/hostOnly';

const TAG = '[PollService]';
export const POLL_REQUEST_TIMEOUT_MS = 10_000;

// A refusal's key: its code first, then the service's own wording.
const REPLY_KEYS: Record<string, string> = {
  poll_forbidden: 'poll.error.forbidden',
  poll_invalid: 'poll.error.invalid',
  poll_not_eligible: 'poll.error.notEligible',
  poll_closed: 'poll.error.closed',
  poll_change_disabled: 'poll.error.changeDisabled',
  poll_abstain_disabled: 'poll.error.abstainDisabled',
  poll_stale_response: 'poll.error.staleResponse',
  poll_request_conflict: 'poll.error.conflict',
  unsupported_msg_type: 'poll.error.serverUpdate',
  '수업이 종료되었습니다': 'poll.error.classEnded',
  '앱 업데이트가 필요합니다': 'poll.error.appUpdate',
  '수업을 시작한 뒤 투표를 진행해 주세요': 'poll.error.classNotStarted',
  '투표 상태가 변경되었습니다. 다시 열어 주세요': 'poll.error.stateChanged',
  '진행 중인 투표를 먼저 종료해 주세요': 'poll.error.activePoll',
  '모든 학생의 앱을 투표 지원 버전으로 업데이트해 주세요': 'poll.error.studentAppUpdate',
  '참여할 학생이 없습니다': 'poll.error.noParticipants',
  '진행 중인 투표가 없습니다': 'poll.error.noPoll',
};

/** The catalogue key of a refusal: by `errorCode`, then by `message`, else "poll.error.requestFailed". */
export function replyErrorKey(envelope: { errorCode?: unknown; message?: unknown }): string {
  for (const field of [envelope.errorCode, envelope.message]) {
    if (typeof field === 'string' && Object.hasOwn(REPLY_KEYS, field)) return REPLY_KEYS[field];
  }
  return 'poll.error.requestFailed';
}

/** The service socket as the poll uses it; without `isConnected` the socket counts as connected. */
export type PollTransport = FeatureTransport & { isConnected?(): boolean };

export interface PollServiceDeps {
  transport: PollTransport;
  timers: Timers;
  log: FeatureLog;
}

interface Waiting {
  resolve(packet: PollPacket | null): void;
  reject(error: Error): void;
  timeout: unknown;
}

const pollError = (key: string) => new Error(key);

export class PollService {
  private roomId: number | null = null;
  private hostId: string | null = null;
  private packet: PollPacket | null = null;
  private counter = 0;
  private readonly waiting = new Map<string, Waiting>();
  private readonly subscribers: Subscribers<PollPacket | null>;
  private sharedSync: Promise<PollPacket | null> | null = null;
  private offs: (() => void)[] = [];

  constructor(private readonly deps: PollServiceDeps) {
    this.subscribers = new Subscribers(TAG, deps.log);
    this.ensureListenersSetup();
  }

  // ---- registry side

  ensureListenersSetup(): void {
    if (this.offs.length > 0) return;
    this.offs = [this.deps.transport.onMessageType(MsgType.CLASSROOM_POLL, (envelope) => this.onMessage(envelope))];
  }

  /** The room this page is in and its current host, whose word alone may change the poll. */
  setRoom(roomId: number | null, hostId: string | null): void {
    this.hostId = hostId;
    if (roomId === this.roomId) return;
    this.roomId = roomId;
    this.rejectAll('poll.error.connectionChanged');
    this.sharedSync = null;
    this.packet = null;
    this.subscribers.emit(null);
  }

  cleanup(): void {
    for (const off of this.offs.splice(0)) off();
    this.rejectAll('poll.error.connectionChanged');
    this.sharedSync = null;
  }

  reinitializeListeners(): void {
    this.cleanup();
    this.ensureListenersSetup();
    if (this.roomId !== null) this.sync().catch(() => undefined);
  }

  // ---- state

  getState(): PollPacket | null {
    return this.packet;
  }

  subscribe(listener: (packet: PollPacket | null) => void): () => void {
    const off = this.subscribers.add(listener);
    try {
      listener(this.packet);
    } catch (error) {
      this.deps.log.error(`${TAG} Subscriber callback failed:`, error);
    }
    return off;
  }

  // ---- actions

  sync(): Promise<PollPacket | null> {
    if (this.roomId === null) return Promise.reject(pollError('poll.error.joinRequired'));
    if (this.sharedSync) return this.sharedSync;
    const shared = this.request('sync', {});
    this.sharedSync = shared;
    const forget = () => {
      if (this.sharedSync === shared) this.sharedSync = null;
    };
    shared.then(forget, forget);
    return shared;
  }

  async start(config: PollConfig): Promise<PollPacket | null> {
    if (this.roomId === null) throw pollError('poll.error.joinRequired');
    const synced = await this.sync();
    return this.request('start', { expectedGeneration: synced?.generation ?? 0, config });
  }

  respond(choice: PollChoice): Promise<PollPacket | null> {
    const view = this.packet?.view;
    if (this.roomId === null || !view) return Promise.reject(pollError('poll.error.noPoll'));
    return this.request('respond', {
      pollId: view.snapshot.pollId,
      expectedResponseVersion: view.ownResponseVersion,
      choice,
    });
  }

  close(): Promise<PollPacket | null> {
    const view = this.packet?.view;
    if (this.roomId === null || !view) return Promise.reject(pollError('poll.error.noPoll'));
    return this.request('close', { pollId: view.snapshot.pollId });
  }

  // ---- requests

  private request(action: string, fields: Json): Promise<PollPacket | null> {
    this.ensureListenersSetup();
    const { transport, timers } = this.deps;
    if (transport.isConnected && !transport.isConnected()) return Promise.reject(pollError('poll.error.disconnected'));
    const requestId = `poll-${timers.now()}-${++this.counter}`;
    const body: Json = { action, roomId: this.roomId, requestId, ...fields };
    return new Promise<PollPacket | null>((resolve, reject) => {
      this.waiting.set(requestId, {
        resolve,
        reject,
        timeout: timers.setTimeout(
          () => this.settle(requestId, pollError('poll.error.timeout')),
          POLL_REQUEST_TIMEOUT_MS,
        ),
      });
      let failure: Error | null = null;
      try {
        if (!transport.sendMessage(MsgType.CLASSROOM_POLL, body, requestId))
          failure = pollError('poll.error.sendFailed');
      } catch (error) {
        failure = error instanceof Error ? error : new Error(String(error));
      }
      if (failure) this.settle(requestId, failure);
    });
  }

  private settle(requestId: string, outcome: Error | { packet: PollPacket | null }): void {
    const entry = this.waiting.get(requestId);
    if (!entry) return;
    this.waiting.delete(requestId);
    this.deps.timers.clearTimeout(entry.timeout);
    if (outcome instanceof Error) entry.reject(outcome);
    else entry.resolve(outcome.packet);
  }

  private rejectAll(key: string): void {
    for (const id of [...this.waiting.keys()]) this.settle(id, pollError(key));
  }

  // ---- replies and pushes

  private onMessage(envelope: SocketEnvelope): void {
    const requestId = replyRequestId(envelope);
    if (!isSuccess(envelope)) {
      if (requestId !== null) this.settle(requestId, pollError(replyErrorKey(envelope)));
      return;
    }
    const data = dataOf(envelope);
    if (!data || !this.usable(data)) return;
    if (!fromRoomHost({ hostId: () => this.hostId, log: this.deps.log }, 'Poll', data)) return;
    this.accept(data);
    if (requestId !== null) this.settle(requestId, { packet: this.packet });
  }

  private usable(data: Json): boolean {
    if (this.roomId === null || data.roomId !== this.roomId) return false;
    if (!Number.isSafeInteger(data.generation) || (data.generation as number) < 0) return false;
    if (!('view' in data)) return false;
    const view = data.view;
    if (view === null) return true;
    if (!isObject(view) || !isObject(view.snapshot)) return false;
    return view.snapshot.roomId === this.roomId && Number.isSafeInteger(view.snapshot.revision);
  }

  private accept(data: Json): void {
    const next: PollPacket = {
      roomId: data.roomId as number,
      generation: data.generation as number,
      view: (data.view as PollView | null) ?? null,
    };
    const kept = this.packet;
    if (kept && isOlder(next, kept)) return;
    this.packet = next;
    this.subscribers.emit(next);
  }
}

function isOlder(next: PollPacket, kept: PollPacket): boolean {
  if (next.generation !== kept.generation) return next.generation < kept.generation;
  const a = next.view?.snapshot;
  const b = kept.view?.snapshot;
  if (!a || !b) return false;
  if (a.revision !== b.revision) return a.revision < b.revision;
  return a.serverTime < b.serverTime;
}
