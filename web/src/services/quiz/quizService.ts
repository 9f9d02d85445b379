// `QuizService`: the live quiz of the bound room through the classroom service's quiz message. Every action is a
// request with its own id, answered by the service or failed by a 12 s timer, and sent once more when the reply is
// slow. Replies and pushes are kept only when they belong to the bound room and are not older than what is already
// kept (generation, then revision, saved revision and server time), so a late reply never rolls the quiz back.
// Single page thread; timers injected.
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
import { quizError } from './errors';
import { QUIZ_LIMITS, type Answers, type QuizDocument, type QuizPacket, type QuizView } from './model';
import { fromRoomHost } from '../room/hostOnly';

const TAG = '[QuizService]';
export const QUIZ_REQUEST_TIMEOUT_MS = 12_000;
export const QUIZ_RESEND_MS = 5_000;
export const QUIZ_FINISH_RESEND_MS = 1_000;

// The service's refusals as it words them, and the catalogue keys they stand for.
const SERVER_MESSAGES: Record<string, string> = {
  '퀴즈 입력을 확인해 주세요': 'quiz.error.invalid',
  '이 퀴즈에 접근할 수 없습니다': 'quiz.error.forbidden',
  '제출 또는 마감된 답안은 수정할 수 없습니다': 'quiz.error.locked',
  '다른 요청으로 답안이 변경되었습니다. 다시 확인해 주세요': 'quiz.error.stale',
  '저장 버전이 올바르지 않습니다': 'quiz.error.saveVersion',
  '수업이 종료되었습니다': 'quiz.error.classEnded',
  '퀴즈 지원 앱으로 업데이트해 주세요': 'quiz.error.appUpdate',
  '수업을 시작한 뒤 퀴즈를 배포해 주세요': 'quiz.error.classNotStarted',
  '진행 중인 퀴즈를 마감하고 결과 저장을 완료해 주세요': 'quiz.error.activeQuiz',
  '대상 학생의 앱을 퀴즈 지원 버전으로 업데이트해 주세요': 'quiz.error.studentAppUpdate',
  '현재 퀴즈가 변경되었습니다': 'quiz.error.stateChanged',
};

type QuizAction = 'sync' | 'start' | 'draft' | 'submit' | 'finish' | 'close' | 'persist' | 'asset';

/** The service socket as the quiz uses it; without `isConnected` the socket counts as connected. */
export type QuizTransport = FeatureTransport & { isConnected?(): boolean };

export interface QuizServiceDeps {
  transport: QuizTransport;
  timers: Timers;
  log: FeatureLog;
}

/** The size of a JSON text as the service counts it: "<", ">", "&", U+2028 and U+2029 escaped, the rest as UTF-8. */
export function jsonByteSize(text: string): number {
  let size = 0;
  for (const char of text) {
    const code = char.codePointAt(0)!;
    if (char === '<' || char === '>' || char === '&' || code === 0x2028 || code === 0x2029) size += 6;
    else size += code <= 0x7f ? 1 : code <= 0x7ff ? 2 : code <= 0xffff ? 3 : 4;
  }
  return size;
}

interface Waiting {
  resolve(data: Json): void;
  reject(error: Error): void;
  timeout: unknown;
  resend: unknown;
}

export class QuizService {
  private roomId: number | null = null;
  private hostId: string | null = null;
  private packet: QuizPacket | null = null;
  private counter = 0;
  private readonly waiting = new Map<string, Waiting>();
  private readonly subscribers: Subscribers<QuizPacket | null>;
  private readonly assets = new Map<string, string>();
  private readonly assetRequests = new Map<string, Promise<string>>();
  private offs: (() => void)[] = [];

  constructor(private readonly deps: QuizServiceDeps) {
    this.subscribers = new Subscribers(TAG, deps.log);
    this.ensureListenersSetup();
  }

  // ---- registry side

  ensureListenersSetup(): void {
    if (this.offs.length > 0) return;
    this.offs = [this.deps.transport.onMessageType(MsgType.CLASSROOM_QUIZ, (envelope) => this.onMessage(envelope))];
  }

  /** The room this page is in and its current host, whose word alone may change the quiz. */
  setRoom(roomId: number | null, hostId: string | null): void {
    this.hostId = hostId;
    if (roomId === this.roomId) return;
    this.roomId = roomId;
    this.rejectAll('quiz.error.roomChanged');
    this.packet = null;
    this.clearAssets();
    this.subscribers.emit(null);
  }

  cleanup(): void {
    this.rejectAll('quiz.error.connection');
    for (const off of this.offs.splice(0)) off();
    this.assetRequests.clear();
  }

  reinitializeListeners(): void {
    this.cleanup();
    this.ensureListenersSetup();
    if (this.roomId !== null) this.sync().catch(() => undefined);
  }

  // ---- state

  getState(): QuizPacket | null {
    return this.packet;
  }

  subscribe(listener: (packet: QuizPacket | null) => void): () => void {
    const off = this.subscribers.add(listener);
    try {
      listener(this.packet);
    } catch (error) {
      this.deps.log.error(`${TAG} Subscriber callback failed:`, error);
    }
    return off;
  }

  // ---- actions

  sync(): Promise<Json> {
    return this.request('sync', {});
  }

  async start(document: QuizDocument, targets: string[]): Promise<Json> {
    const synced = await this.sync();
    return this.request('start', {
      expectedGeneration: synced.generation,
      config: document.config,
      assets: document.assets,
      targets,
    });
  }

  answer(answers: Answers, submit: boolean, expectedVersion?: number): Promise<Json> {
    const view = this.packet?.view;
    if (!view?.own) return Promise.reject(quizError('quiz.error.noQuiz'));
    return this.request(submit ? 'submit' : 'draft', {
      quizId: view.id,
      expectedVersion: expectedVersion ?? view.own.version,
      answers,
    });
  }

  finish(quizId: string, answers: Answers): Promise<Json> {
    if (this.packet?.view?.id !== quizId) return Promise.reject(quizError('quiz.error.noQuiz'));
    return this.request('finish', { quizId, answers });
  }

  close(): Promise<Json> {
    const view = this.packet?.view;
    if (!view) return Promise.reject(quizError('quiz.error.noQuiz'));
    return this.request('close', { quizId: view.id });
  }

  persisted(quizId: string, revision: number): Promise<Json> {
    return this.request('persist', { quizId, revision });
  }

  getAsset(assetId: string): Promise<string> {
    const view = this.packet?.view;
    if (!view) return Promise.reject(quizError('quiz.error.ended'));
    const key = `${view.id}:${assetId}`;
    const cached = this.assets.get(key);
    if (cached !== undefined) return Promise.resolve(cached);
    const inFlight = this.assetRequests.get(key);
    if (inFlight) return inFlight;
    const request = this.request('asset', { quizId: view.id, assetId }).then((data) => {
      const asset = isObject(data.asset) ? data.asset : null;
      if (!asset || asset.id !== assetId || typeof asset.data !== 'string') throw quizError('quiz.error.imageMissing');
      if (this.assetRequests.get(key) === request) this.assets.set(key, asset.data);
      return asset.data;
    });
    this.assetRequests.set(key, request);
    const forget = () => {
      if (this.assetRequests.get(key) === request) this.assetRequests.delete(key);
    };
    request.then(forget, forget);
    return request;
  }

  /** Every picture of the current quiz, fetched one after another. */
  async getAssets(): Promise<Record<string, string>> {
    const view = this.packet?.view;
    const ids = [...new Set((view?.config.questions ?? []).flatMap((q) => (q.imageId ? [q.imageId] : [])))];
    const result: Record<string, string> = {};
    for (const id of ids) result[id] = await this.getAsset(id);
    return result;
  }

  // ---- requests

  private nextRequestId(): string {
    return `quiz-${this.deps.timers.now()}-${++this.counter}`;
  }

  private request(action: QuizAction, fields: Json): Promise<Json> {
    if (this.roomId === null) return Promise.reject(quizError('quiz.error.join'));
    this.ensureListenersSetup();
    const { transport, timers } = this.deps;
    if (transport.isConnected && !transport.isConnected()) return Promise.reject(quizError('quiz.error.connection'));
    const requestId = this.nextRequestId();
    const body: Json = { ...fields, action, roomId: this.roomId, requestId };
    if (action === 'start' && tooLarge(body, requestId)) return Promise.reject(quizError('quiz.error.payloadTooLarge'));
    return new Promise<Json>((resolve, reject) => {
      const entry: Waiting = {
        resolve,
        reject,
        timeout: timers.setTimeout(
          () => this.settle(requestId, quizError('quiz.error.timeout')),
          QUIZ_REQUEST_TIMEOUT_MS,
        ),
        resend: timers.setTimeout(
          () => {
            entry.resend = null;
            if (this.waiting.get(requestId) !== entry) return;
            try {
              transport.sendMessage(MsgType.CLASSROOM_QUIZ, body, requestId);
            } catch (error) {
              this.deps.log.warn(`${TAG} Resend failed:`, error);
            }
          },
          action === 'finish' ? QUIZ_FINISH_RESEND_MS : QUIZ_RESEND_MS,
        ),
      };
      this.waiting.set(requestId, entry);
      let failure: Error | null = null;
      try {
        if (!transport.sendMessage(MsgType.CLASSROOM_QUIZ, body, requestId)) failure = quizError('quiz.error.send');
      } catch (error) {
        failure = error instanceof Error ? error : new Error(String(error));
      }
      if (failure) this.settle(requestId, failure);
    });
  }

  private settle(requestId: string, outcome: Json | Error): void {
    const entry = this.waiting.get(requestId);
    if (!entry) return;
    this.waiting.delete(requestId);
    this.deps.timers.clearTimeout(entry.timeout);
    if (entry.resend !== null) this.deps.timers.clearTimeout(entry.resend);
    if (outcome instanceof Error) entry.reject(outcome);
    else entry.resolve(outcome);
  }

  private rejectAll(key: string): void {
    for (const id of [...this.waiting.keys()]) this.settle(id, quizError(key));
  }

  // ---- replies and pushes

  private onMessage(envelope: SocketEnvelope): void {
    const requestId = replyRequestId(envelope);
    if (!isSuccess(envelope)) {
      if (requestId === null) return;
      const message = typeof envelope.message === 'string' ? envelope.message : '';
      this.settle(requestId, quizError(SERVER_MESSAGES[message] ?? 'quiz.error.request'));
      return;
    }
    const data = dataOf(envelope);
    if (!data || this.roomId === null || data.roomId !== this.roomId || !Number.isSafeInteger(data.generation)) return;
    if (!fromRoomHost({ hostId: () => this.hostId, log: this.deps.log }, 'Quiz', data)) return;
    if (data.asset === undefined) this.accept(data);
    if (requestId !== null) this.settle(requestId, data);
  }

  private accept(data: Json): void {
    const next: QuizPacket = {
      roomId: data.roomId as number,
      generation: data.generation as number,
      view: isObject(data.view) ? (data.view as unknown as QuizView) : null,
    };
    const kept = this.packet;
    if (kept && isOlder(next, kept)) return;
    if ((kept?.view?.id ?? null) !== (next.view?.id ?? null)) this.clearAssets();
    this.packet = next;
    this.subscribers.emit(next);
  }

  private clearAssets(): void {
    this.assets.clear();
    this.assetRequests.clear();
  }
}

function isOlder(next: QuizPacket, kept: QuizPacket): boolean {
  if (next.generation !== kept.generation) return next.generation < kept.generation;
  const a = next.view;
  const b = kept.view;
  if (!a || !b) return false;
  if (a.revision !== b.revision) return a.revision < b.revision;
  if (a.savedRevision !== b.savedRevision) return a.savedRevision < b.savedRevision;
  return a.serverTime < b.serverTime;
}

function tooLarge(body: Json, requestId: string): boolean {
  const assets = isObject(body.assets) ? Object.values(body.assets) : [];
  const assetChars = assets.reduce<number>((sum, value) => sum + (typeof value === 'string' ? value.length : 0), 0);
  if (assetChars > QUIZ_LIMITS.totalAssetChars) return true;
  if (jsonByteSize(JSON.stringify(body)) > QUIZ_LIMITS.requestBodyBytes) return true;
  return JSON.stringify({ msgType: MsgType.CLASSROOM_QUIZ, body, requestId }).length > QUIZ_LIMITS.startMessageChars;
}
