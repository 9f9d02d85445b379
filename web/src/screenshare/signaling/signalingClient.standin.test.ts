// Teacher and student signalling clients on real socket bridges to the stand-in on 127.0.0.1: a teacher-share offer
// over the captured SDP reaches the student with its metadata and the answer comes back and validates; a client
// that claims the teacher's id is relayed under its own; a request-offer to a client outside the room is not
// relayed. Bridge and client timers run on one fake clock; frames cross the loopback socket in real time.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { WebSocket as WsClient } from 'ws';
import { startStandin, type Standin } from '../../../../tools/classroom-standin/src/index.ts';
import { MsgType } from '../../services/socket/msgTypes';
import { OrvelSocketBridge, socketUrlFor, type WebSocketLike } from '../../services/socket/orvelSocketBridge';
import { contractSessionIdFor } from '../teacher-share/ids';
import { buildNegotiationMetadata } from '../teacher-share/negotiationMetadata';
import { validateAnswer } from '../teacher-share/validateAnswer';
import { eventually, FakeTimers } from '../../testing/fakeTimers';
import { isolatedBridgeDeps } from '../../testing/fakeWebSocket';
import type { SignalingRecord } from './normalizeRecord';
import { SignalingClient, type SignalingCallbacks } from './signalingClient';

const fixture = (name: string) => readFileSync(join(__dirname, '../teacher-share/fixtures', name), 'utf8');
const OFFER = fixture('native-broadcast-offer.sdp');
const ANSWER = fixture('chromium-answer.sdp');
const quiet = { debug: () => undefined, log: () => undefined, warn: () => undefined, error: () => undefined };

let standin: Standin;
let clock: FakeTimers;
const cleanups: (() => void)[] = [];

beforeEach(async () => {
  standin = await startStandin({ seed: { teacherPassword: 'demo-password-1' } });
  clock = new FakeTimers();
});

afterEach(async () => {
  for (const cleanup of cleanups.splice(0)) cleanup();
  await standin.close();
});

async function connected(clientId: string, token: string | null = null): Promise<OrvelSocketBridge> {
  const bridge = new OrvelSocketBridge(
    isolatedBridgeDeps({
      timers: clock,
      createWebSocket: (url) => new WsClient(url) as unknown as WebSocketLike,
      socketUrl: async () => socketUrlFor(`${standin.url}/api/v1`),
    }),
  );
  cleanups.push(() => bridge.cleanup());
  await bridge.connectToProxy(clientId, token);
  return bridge;
}

function signaling(bridge: OrvelSocketBridge, clientId: string, callbacks: SignalingCallbacks) {
  const client = new SignalingClient(
    standin.url,
    clientId,
    { onOffer: vi.fn(), onAnswer: vi.fn(), onIceCandidate: vi.fn(), onRequestOffer: vi.fn(), ...callbacks },
    bridge,
    {
      timers: clock,
      log: quiet,
      monitor: () => undefined,
      reportServiceError: () => undefined,
      presentationSessionId: () => null,
    },
  );
  cleanups.push(() => client.disconnect());
  return client;
}

async function classroom() {
  const response = await fetch(`${standin.url}/api/v1/license/user/sign-in`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: 'teacher@demo.tovanta.example', password: 'demo-password-1' }),
  });
  const { accessToken } = (await response.json()) as { accessToken: string };
  const teacher = await connected('teacher-1', accessToken);
  const created = await teacher.sendAndWaitForResponse(MsgType.CREATE_ROOM, { profile: { type: 'teacher' } });
  const roomCode = created.data!.roomCode as string;
  const join = async (id: string) => {
    const bridge = await connected(id);
    await bridge.sendAndWaitForResponse(MsgType.JOIN_ROOM, { roomCode, profile: { type: 'student', userName: id } });
    return bridge;
  };
  return { teacher, join };
}

it('carries a teacher-share offer and its answer, stamps the real sender and reports an unrelayed request', async () => {
  const { teacher, join } = await classroom();
  const studentBridge = await join('student-1');
  const impostorBridge = await join('student-3');
  const outsiderBridge = await connected('student-9');
  const room = `room:${standin.url}`;

  const teacherAnswers: SignalingRecord[] = [];
  const teacherClient = signaling(teacher, 'teacher-1', {
    onTeacherShareAnswer: (record) => void teacherAnswers.push(record),
  });
  const studentOffers: SignalingRecord[] = [];
  const studentPlainOffers: SignalingRecord[] = [];
  const studentClient = signaling(studentBridge, 'student-1', {
    onOffer: (record) => void studentPlainOffers.push(record),
    onTeacherShareOffer: async (record) => {
      studentOffers.push(record);
      const answerMetadata = await buildNegotiationMetadata({
        sdp: ANSWER,
        inReplyTo: record.offerId,
        lineageId: record.lineageId as string,
        generation: record.generation as number,
        teacherShareSessionId: record.teacherShareSessionId as string,
        contractSessionId: record.contractSessionId as string,
        contract: 'teacher-broadcast-primary',
      });
      await studentClient.sendTeacherShareAnswerAsync(
        room,
        record.fromId,
        { type: 'answer', sdp: ANSWER },
        answerMetadata,
      );
    },
  });
  signaling(outsiderBridge, 'student-9', {});

  const offerMetadata = await buildNegotiationMetadata({
    sdp: OFFER,
    generation: 1,
    teacherShareSessionId: 'share-42',
    contractSessionId: contractSessionIdFor('teacher-1', 'share-42'),
    contract: 'teacher-broadcast-primary',
    intent: 'teacher-broadcast-primary',
    presentationSessionId: 'presentation-7',
  });
  expect(
    await teacherClient.sendTeacherShareOfferAsync(room, 'student-1', { type: 'offer', sdp: OFFER }, offerMetadata),
  ).toBe(true);

  await eventually(() => studentOffers.length === 1, 'the teacher-share offer at the student');
  const received = studentOffers[0];
  expect(received).toMatchObject({
    type: 'teacher-share-offer',
    fromId: 'teacher-1',
    toId: 'student-1',
    sdp: OFFER,
    offerId: offerMetadata.negotiationId,
    teacherShareSessionId: 'share-42',
  });
  expect(received.negotiationMetadata).toEqual(offerMetadata);

  await eventually(() => teacherAnswers.length === 1, 'the answer at the teacher');
  const answer = teacherAnswers[0];
  expect(answer).toMatchObject({
    type: 'teacher-share-answer',
    fromId: 'student-1',
    inReplyTo: offerMetadata.negotiationId,
    sdp: ANSWER,
  });
  expect(
    validateAnswer({
      offer: { sdp: OFFER, metadata: offerMetadata },
      answer: { sdp: answer.sdp!, metadata: answer.negotiationMetadata },
    }),
  ).toMatchObject({ ok: true });

  // A client that calls itself the teacher is relayed under the id its connection was bound to.
  const impostor = signaling(impostorBridge, 'teacher-1', {});
  expect(await impostor.sendOfferAsync(room, 'student-1', 'v=0')).toBe(true);
  await eventually(() => studentPlainOffers.length === 1, 'the impostor offer');
  expect(studentPlainOffers[0].fromId).toBe('student-3');

  expect(await teacherClient.sendRequestOfferAsync(room, 'student-9')).toBe(false);
  expect(await teacherClient.sendRequestOfferAsync(room, 'student-1')).toBe(true);
});
