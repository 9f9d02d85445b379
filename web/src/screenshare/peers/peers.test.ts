import { describe, expect, it, vi } from 'vitest';
import { ExplicitCleanupGate } from './explicitCleanupGate';
import { ForcedReofferCooldown, recoveryKey } from './forcedReofferCooldown';
import { buildIceConfiguration } from './iceConfiguration';
import { drainVideoLanes, MediaLanePeerMap } from './mediaLanePeerMap';
import { NegotiationCounters } from './negotiationCounters';
import { candidateReceiveKeys, laneOfKey, pairedKeys, participantOfKey, scopeOfDescriptor } from './peerKeys';
import { decideTeacherShareOfferRequest, type OfferRequestInput } from './teacherShareOfferRequestGate';
import { classifyTeardownReason, normalizeTeardownReason } from './teardownReasons';

describe('ICE configuration', () => {
  const settings = {
    stunServer: '',
    serviceHost: '127.0.0.1',
    publicStunHost: '127.0.0.1',
    turnServer: '',
    turnUsername: '',
    turnPassword: '',
  };

  it('has exactly the two STUN servers when no TURN setting is given', () => {
    const config = buildIceConfiguration(settings);
    expect(config.iceServers).toEqual([{ urls: 'stun:127.0.0.1:3478' }, { urls: 'stun:127.0.0.1:19302' }]);
    expect(config).toMatchObject({
      iceCandidatePoolSize: 10,
      bundlePolicy: 'max-bundle',
      rtcpMuxPolicy: 'require',
      sdpSemantics: 'unified-plan',
    });
  });

  it('takes the STUN override and adds TURN only with all three settings', () => {
    const partial = buildIceConfiguration({
      ...settings,
      stunServer: 'stun:10.0.0.1:3478',
      turnServer: 'turn:10.0.0.2',
      turnUsername: 'u',
    });
    expect(partial.iceServers.map((s) => s.urls)).toEqual(['stun:10.0.0.1:3478', 'stun:127.0.0.1:19302']);
    const full = buildIceConfiguration({
      ...settings,
      turnServer: 'turn:10.0.0.2',
      turnUsername: 'u',
      turnPassword: 'p',
    });
    expect(full.iceServers[2]).toEqual({ urls: 'turn:10.0.0.2', username: 'u', credential: 'p' });
  });
});

describe('peer keys', () => {
  it.each([
    ['recv-rt-s1', 'realtime', 's1', ['send-s1']],
    ['recv-s1', 'thumbnail', 's1', ['send-s1']],
    ['recv-share-s1:x', 'share', 's1', ['send-s1']],
    ['send-s1', 'thumbnail', 's1', ['recv-s1', 'recv-rt-s1']],
    ['share-teacher-1:x', 'share', '', []],
    ['share-student-1:x', 'thumbnail', '', []],
    ['teacher-1', 'share', '', []],
    ['whiteboard-board-2', 'whiteboard', '', []],
    ['recv-share-:x', 'share', '', []],
  ])('%s falls in the %s lane, belongs to "%s" and pairs with %j', (key, lane, participant, paired) => {
    expect(laneOfKey(key)).toBe(lane);
    expect(participantOfKey(key)).toBe(participant);
    expect(pairedKeys(key)).toEqual(paired);
  });

  it('orders candidate receive keys by the preferred scope and reads a descriptor scope', () => {
    expect(candidateReceiveKeys('s1', 'realtime')).toEqual(['recv-rt-s1', 'recv-s1']);
    expect(candidateReceiveKeys('s1')).toEqual(['recv-s1', 'recv-rt-s1']);
    expect(scopeOfDescriptor({ runtimeScope: 'share', baseline: 'video' })).toBe('share');
    expect(scopeOfDescriptor({ baseline: 'video' })).toBe('realtime');
    expect(scopeOfDescriptor({ phase: 'REALTIME' })).toBe('realtime');
    expect(scopeOfDescriptor({ baseline: 'dc-only', phase: 'SURVEILLANCE' })).toBe('thumbnail');
  });
});

describe('media lane peer map', () => {
  it('keeps lanes apart and iterates them in lane order', () => {
    const map = new MediaLanePeerMap<string>();
    map.set('whiteboard-1', 'w').set('recv-share-s1:x', 'share').set('recv-rt-s1', 'rt').set('send-s1', 'thumb');
    expect([...map.keys()]).toEqual(['send-s1', 'recv-rt-s1', 'recv-share-s1:x', 'whiteboard-1']);
    expect(map.size).toBe(4);
    map.clearLane('share');
    expect(map.has('recv-share-s1:x')).toBe(false);
    expect(map.laneKeys('realtime')).toEqual(['recv-rt-s1']);
  });

  it('draining the video lanes spares the callback for a peer also held under a share key', () => {
    const shared = { id: 'shared' };
    const only = { id: 'only' };
    const map = new MediaLanePeerMap<{ id: string }>();
    map.set('recv-s1', shared).set('recv-share-s1:x', shared).set('recv-rt-s2', only);
    const closed = vi.fn();
    drainVideoLanes(map, closed);
    expect(closed.mock.calls).toEqual([[only, 'recv-rt-s2']]);
    expect([...map.keys()]).toEqual(['recv-share-s1:x']);
  });

  it('a plain map keeps a video entry whose peer is also held under another lane', () => {
    const shared = { id: 'shared' };
    const only = { id: 'only' };
    const map = new Map<string, { id: string }>([
      ['recv-s1', shared],
      ['teacher-1', shared],
      ['send-s2', only],
    ]);
    const closed = vi.fn();
    drainVideoLanes(map, closed);
    expect(closed.mock.calls).toEqual([[only, 'send-s2']]);
    expect([...map.keys()]).toEqual(['recv-s1', 'teacher-1']);
  });
});

describe('teardown reasons', () => {
  it.each([
    ['ice_failed', 'ice_failed'],
    ['peer ice_failed twice', 'unknown'],
    ['participant_left', 'participant_left'],
    ['x:recv_grace_expired:y', 'recv_grace_expired'],
    ['screen_share_stopped+recv_connection_failed', 'screen_share_stopped'],
    ['send_connection_recovery_failed_now', 'send_connection_recovery_failed'],
    [undefined, 'unknown'],
  ])('%s normalises to %s', (text, name) => {
    expect(normalizeTeardownReason(text)).toBe(name);
  });

  it.each([
    ['recv_connection_closed', { scope: 'route', routeScope: 'recv', terminal: false }],
    ['send_connection_failed', { scope: 'route', routeScope: 'send', terminal: false }],
    ['ice_disconnected', { scope: 'peer', routeScope: 'all', recoverable: true }],
    ['request_offer_replace', { scope: 'route', routeScope: 'all', preserveOppositePath: true }],
    [
      'kicked',
      {
        scope: 'participant',
        terminal: true,
        recoverable: false,
        allowAuthorityMutation: true,
        allowRemoteStreamRemoval: true,
        notifyDisconnection: true,
      },
    ],
    ['teacher_share_synthetic_retire', { scope: 'peer', routeScope: 'all', terminal: false }],
  ])('%s has its policy', (reason, policy) => {
    expect(classifyTeardownReason(reason).policy).toMatchObject(policy);
  });
});

describe('forced re-offer cool-down', () => {
  it('doubles the gap from 1 s up to 30 s and refuses inside it', async () => {
    let now = 0;
    const reoffer = vi.fn();
    const counters = new NegotiationCounters();
    const cooldown = new ForcedReofferCooldown({ reoffer, now: () => now, counters });
    const request = { peerId: 's1', phase: 'REALTIME', lineageId: 'l1', generation: 2, reason: 'stale' };
    expect(await cooldown.requestForceReoffer(request)).toBe(true);
    const gaps = [1_000, 2_000, 4_000, 8_000, 16_000, 30_000, 30_000];
    for (const gap of gaps) {
      now += gap - 500;
      expect(await cooldown.requestForceReoffer(request)).toBe(false);
      now += 500;
      expect(await cooldown.requestForceReoffer(request)).toBe(true);
    }
    expect(reoffer).toHaveBeenCalledTimes(gaps.length + 1);
    expect(counters.snapshot().recoveryActions).toBe(gaps.length + 1);
  });

  it('collapses concurrent requests, keeps the cool-down on failure and resets by peer, phase or lineage', async () => {
    let finish: () => void = () => undefined;
    const reoffer = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const cooldown = new ForcedReofferCooldown({ reoffer, now: () => 0 });
    const request = { peerId: 's1', phase: 'REALTIME' };
    const first = cooldown.requestForceReoffer(request);
    expect(await cooldown.requestForceReoffer(request)).toBe(false);
    finish();
    expect(await first).toBe(true);
    expect(reoffer).toHaveBeenCalledOnce();
    expect(recoveryKey(request)).toBe('s1|REALTIME|legacy|any');

    cooldown.reset('s1', 'SURVEILLANCE');
    expect(await cooldown.requestForceReoffer(request)).toBe(false);
    cooldown.reset('s1', 'REALTIME');
    const failing = new ForcedReofferCooldown({ reoffer: () => Promise.reject(new Error('no peer')), now: () => 0 });
    await expect(failing.requestForceReoffer(request)).rejects.toThrow('no peer');
    await expect(failing.requestForceReoffer(request)).rejects.toThrow('no peer');
  });
});

describe('teacher-share offer-request gate', () => {
  const base: OfferRequestInput = {
    isTeacher: false,
    hasSignalingClient: true,
    roomId: 'room-1',
    teacherId: 'teacher-7',
    teacherShareSessionId: 'share-9',
    contractSessionId: 'teacher-share:teacher-7:share-9',
    activeLaneId: null,
    receiverSurface: 'main',
    receiverFreshness: 'fresh',
    now: 100_000,
  };

  it.each([
    ['a teacher', { isTeacher: true }, 'reject', 'student-session-not-ready'],
    ['no room', { roomId: null }, 'reject', 'student-session-not-ready'],
    ['a student id as teacher', { teacherId: 's2' }, 'reject', 'invalid-teacher-id'],
    ['no session', { teacherShareSessionId: '' }, 'reject', 'missing-teacher-share-session-id'],
    [
      'a stop of that session 10 s ago',
      { lastStop: { at: 90_000, teacherShareSessionId: 'share-9' } },
      'reject',
      'recent-teacher-share-stop',
    ],
    ['a stop naming no session 10 s ago', { lastStop: { at: 90_000 } }, 'reject', 'recent-teacher-share-stop'],
    ['a stop 16 s ago', { lastStop: { at: 84_000, teacherShareSessionId: 'share-9' } }, 'send', 'eligible'],
    ['a stop of another session', { lastStop: { at: 99_000, teacherShareSessionId: 'share-8' } }, 'send', 'eligible'],
    ['a request 7.9 s ago', { lastRequestAt: 92_100 }, 'coalesced', 'recent-request-same-scope'],
    ['a request 8 s ago', { lastRequestAt: 92_000 }, 'send', 'eligible'],
  ])('%s → %s', (_name, change, kind, reason) => {
    const decision = decideTeacherShareOfferRequest({ ...base, ...change });
    expect(decision).toMatchObject({ kind, reason });
  });

  it('keys the scope by lane, else contract, else "missing-lane"', () => {
    expect(decideTeacherShareOfferRequest(base).scopeKey).toBe(
      'teacher-7:share-9:teacher-share:teacher-7:share-9:main:fresh',
    );
    expect(decideTeacherShareOfferRequest({ ...base, activeLaneId: 'lane-1' }).scopeKey).toBe(
      'teacher-7:share-9:lane-1:main:fresh',
    );
    expect(decideTeacherShareOfferRequest({ ...base, contractSessionId: null }).scopeKey).toBe(
      'teacher-7:share-9:missing-lane:main:fresh',
    );
  });
});

it('the explicit clean-up gate stacks scopes and counts every change', () => {
  let now = 10;
  const gate = new ExplicitCleanupGate(() => now);
  gate.begin('room-exit');
  now = 20;
  expect(gate.begin('participant')).toEqual({
    active: true,
    scope: 'participant',
    startedAt: 20,
    depth: 2,
    generation: 2,
  });
  expect(gate.end('room-exit')).toMatchObject({ active: true, scope: 'participant', depth: 1, generation: 3 });
  expect(gate.end('unknown').generation).toBe(3);
  expect(gate.end('participant')).toEqual({ active: false, scope: null, startedAt: null, depth: 0, generation: 4 });
  expect(gate.isActive()).toBe(false);
});

it('counts an answer validation as one attempt by outcome and logs a failed one', () => {
  const counters = new NegotiationCounters();
  const warn = vi.fn();
  counters.recordAnswerValidation(
    { ok: true, reason: null, stale: false, shouldReoffer: false, details: {} },
    { warn },
  );
  counters.recordAnswerValidation(
    { ok: false, reason: 'OLD_GENERATION', stale: true, shouldReoffer: false, details: {} },
    { warn },
  );
  counters.recordAnswerValidation(
    { ok: false, reason: 'MLINE_MISMATCH', stale: false, shouldReoffer: false, details: {} },
    { warn },
  );
  counters.recordMlineMismatch('mline-id-mismatch');
  expect(counters.snapshot()).toEqual({
    attempts: { success: 1, stale: 1, rejected: 1 },
    staleAnswers: 1,
    mlineMismatches: { 'mline-count-mismatch': 0, 'mline-id-mismatch': 1 },
    recoveryActions: 0,
  });
  expect(warn).toHaveBeenCalledTimes(2);
});
