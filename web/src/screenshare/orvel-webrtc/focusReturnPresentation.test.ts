// @vitest-environment jsdom
// The teacher leaves a student's full view and presents the same student: the realtime connection the student
// closed behind the return must not take the presentation's offer. Through the service's own collaborators, with
// the student's offers arriving over the fake signalling client.
import { afterEach, describe, expect, it } from 'vitest';
import { FakePeerConnection } from '../../testing/fakePeerConnection';
import type { SignalingRecord } from '../signaling';
import { OrvelWebRTCService } from './orvelWebRTCService';
import { flush, setup } from '../../testing/orvelWebRTCHarness';
import { DISCONNECT_GRACE_PERIOD_MS, TEACHER_RECV_TRANSIENT_DISCONNECT_HOLD_MS } from './timing';

afterEach(() => OrvelWebRTCService.resetInstance());

const S = 'student-1';
const VIDEO_OFFER = 'v=0\r\no=- 5 2 IN IP4 127.0.0.1\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video0\r\n';

const videoTrack = () => ({ kind: 'video', readyState: 'live', muted: false, stop: () => undefined });

async function classWithFocusedStudent() {
  const s = setup({ readNativeGate: async () => false });
  await s.service.initialize('teacher-1', 7, true, 'webrtc_p2p');
  const client = s.clients[0];
  const commit = (shape: 'video' | 'dc-only', epoch: number) =>
    s.service.negotiationAuthority.commitBaselineAtomicTransition(
      S,
      { expectedOfferShape: shape, lineageId: 'lin-1', epoch },
      'test',
    );
  // The student's realtime offer, answered on a connection whose picture then arrives.
  const realtimeOffer = async (epoch: number) => {
    const metadata = { phase: 'REALTIME', lineageId: 'lin-1', epoch, generation: epoch };
    const record = { type: 'offer', fromId: S, toId: 'teacher-1', sdp: VIDEO_OFFER, negotiationMetadata: metadata };
    await client.callbacks.onOffer!(record as unknown as SignalingRecord);
    await flush();
    const pc = s.service.getPeerConnection(`recv-rt-${S}`) as unknown as FakePeerConnection;
    const track = videoTrack();
    const stream = { getTracks: () => [track], getVideoTracks: () => [track] };
    pc.connectionState = 'connected';
    pc.iceConnectionState = 'connected';
    pc.emit('connectionstatechange', {});
    pc.emit('track', { track, streams: [stream] });
    return { pc, track, stream };
  };
  // The thumbnail path of the grid, whose packets keep coming once per second.
  const thumbnails = () => {
    const pc = s.service.createPeerConnection(`recv-${S}`) as unknown as FakePeerConnection;
    pc.connectionState = 'connected';
    pc.emit('datachannel', { channel: { readyState: 'open' } });
    return (ms: number) => {
      for (let t = 0; t < ms; t += 1_000) {
        s.service.receivePathState.noteEvidence(S, 'datachannel.packet');
        s.timers.advance(1_000);
      }
    };
  };
  commit('video', 1);
  const focus = await realtimeOffer(1);
  // The student's side of the realtime path went away: the connection and its ICE drop.
  const drop = () => {
    focus.pc.iceConnectionState = 'disconnected';
    focus.pc.emit('iceconnectionstatechange', {});
    focus.pc.connectionState = 'disconnected';
    focus.pc.emit('connectionstatechange', {});
  };
  return { s, client, commit, realtimeOffer, thumbnails, focus, drop };
}

describe('leaving the full view, then presenting the same student', () => {
  it('cleans the realtime connection the student closed, though thumbnails keep coming, and the presentation plays on a new one', async () => {
    const { s, client, commit, realtimeOffer, thumbnails, focus, drop } = await classWithFocusedStudent();
    commit('dc-only', 2);
    const packets = thumbnails();
    drop();
    packets(DISCONNECT_GRACE_PERIOD_MS + 5_000);
    expect(focus.pc.closed).toBe(true);
    expect(s.service.tables.remoteStreams.has(`recv-rt-${S}`)).toBe(false);

    commit('video', 3);
    const presented = await realtimeOffer(3);
    expect(presented.pc).not.toBe(focus.pc);
    expect(s.service.tables.remoteStreams.get(`recv-rt-${S}`)).toBe(presented.stream);
    expect(s.service.hasLiveRealtimeStream(S)).toBe(true);
    expect(client.answers.map((answer) => answer.toId)).toEqual([S, S]);
  });

  it('does not apply a presentation offer to the realtime connection still held after the return', async () => {
    const { s, commit, realtimeOffer, thumbnails, focus, drop } = await classWithFocusedStudent();
    commit('dc-only', 2);
    const packets = thumbnails();
    packets(1_000);
    drop();
    focus.track.muted = true;
    packets(3_000);

    commit('video', 3);
    const presented = await realtimeOffer(3);
    expect(focus.pc.closed).toBe(true);
    expect(presented.pc).not.toBe(focus.pc);
    expect(presented.pc.remoteDescription?.sdp).toBe(VIDEO_OFFER);
    expect(s.service.tables.remoteStreams.get(`recv-rt-${S}`)).toBe(presented.stream);
  });

  it('keeps a realtime connection that drops for a moment while its own picture is fresh', async () => {
    const { s, focus, drop } = await classWithFocusedStudent();
    s.timers.advance(1_000);
    drop();
    s.timers.advance(2_000);
    focus.pc.iceConnectionState = 'connected';
    focus.pc.emit('iceconnectionstatechange', {});
    focus.pc.connectionState = 'connected';
    focus.pc.emit('connectionstatechange', {});
    s.timers.advance(DISCONNECT_GRACE_PERIOD_MS + 5_000);
    expect(focus.pc.closed).toBe(false);
    expect(s.service.tables.remoteStreams.get(`recv-rt-${S}`)).toBe(focus.stream);
  });

  it('cleans a realtime connection whose drop outlasts the hold of its own picture', async () => {
    const { s, focus, drop } = await classWithFocusedStudent();
    s.timers.advance(1_000);
    drop();
    s.timers.advance(DISCONNECT_GRACE_PERIOD_MS);
    expect(focus.pc.closed).toBe(false);
    s.timers.advance(TEACHER_RECV_TRANSIENT_DISCONNECT_HOLD_MS + 5_000);
    expect(focus.pc.closed).toBe(true);
  });
});
