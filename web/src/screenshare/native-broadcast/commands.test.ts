// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { failure, installFakeOrvel, reply, type FakeOrvel } from '../../testing/fakeOrvel';
import { capturePipelineCommands, screenShareNativeCommands as native } from './commands';
import { normalizeBroadcastStatsResult, withSnakeCaseCopies } from './normalize';

let fake: FakeOrvel;
beforeEach(() => {
  fake = installFakeOrvel();
});
afterEach(() => fake.uninstall());

const lane = { peerId: 'student-1', lane: 'surveillance-thumbnail', generation: 3 };
const candidate = {
  candidate: 'candidate:1 1 udp 1 127.0.0.1 5000 typ host',
  sdp_mid: '0',
  sdp_m_line_index: 0,
  username_fragment: 'u',
};
const frame = {
  frame_data: [0, 0, 1],
  frame_type: 'key' as const,
  timestamp: 5,
  width: 2,
  height: 2,
  has_codec_config: true,
};

describe('screen-share command wrappers', () => {
  // [call, command, arguments the shell receives]
  const rows: [string, () => Promise<unknown>, string, unknown][] = [
    ['cleanupAll', () => native.cleanupAll(), 'screenshare_cleanup_all', undefined],
    [
      'createPeer',
      () => native.broadcast.createPeer('7', 'student-1'),
      'screenshare_broadcast_create_peer',
      { options: { session_id: '7', peer_id: 'student-1' } },
    ],
    [
      'removePeer',
      () => native.broadcast.removePeer('7', 'student-1'),
      'screenshare_broadcast_remove_peer',
      { options: { session_id: '7', peer_id: 'student-1' } },
    ],
    [
      'resetSession',
      () => native.broadcast.resetSession('7'),
      'screenshare_broadcast_reset_session',
      { sessionId: '7' },
    ],
    [
      'setRemoteDescription',
      () => native.broadcast.setRemoteDescription('7', 'p', 'v=0', 'answer'),
      'screenshare_broadcast_set_remote_description',
      { options: { session_id: '7', peer_id: 'p', sdp: 'v=0', type: 'answer' } },
    ],
    [
      'addIceCandidate',
      () => native.broadcast.addIceCandidate('7', 'p', candidate),
      'screenshare_broadcast_add_ice_candidate',
      { options: { session_id: '7', peer_id: 'p', ...candidate } },
    ],
    [
      'pushEncodedFrame',
      () => native.broadcast.pushEncodedFrame('7', frame),
      'screenshare_broadcast_push_encoded_frame',
      { options: { session_id: '7', ...frame } },
    ],
    [
      'requestKeyframe',
      () => native.broadcast.requestKeyframe('7'),
      'screenshare_broadcast_request_keyframe',
      { sessionId: '7' },
    ],
    [
      'setQualityPreset',
      () => native.broadcast.setQualityPreset('7', 'high'),
      'screenshare_broadcast_set_quality_preset',
      { options: { session_id: '7', preset: 'high' } },
    ],
    ['getStats', () => native.broadcast.getStats('7'), 'screenshare_broadcast_get_stats', { sessionId: '7' }],
    ['getSummary', () => native.broadcast.getSummary('7'), 'screenshare_broadcast_get_summary', { sessionId: '7' }],
    [
      'getDiagnostics',
      () => native.broadcast.getDiagnostics('7'),
      'screenshare_broadcast_get_diagnostics',
      { sessionId: '7' },
    ],
    [
      'getPeerDiagnostics',
      () => native.broadcast.getPeerDiagnostics('7', 'p'),
      'screenshare_broadcast_get_peer_diagnostics',
      { sessionId: '7', peerId: 'p' },
    ],
    ['getEncoderIdentity', () => native.broadcast.getEncoderIdentity(), 'screenshare_encoder_identity', undefined],
    ['getBackendInfo', () => native.broadcast.getBackendInfo(), 'screenshare_broadcast_get_backend_info', undefined],
    ['status', () => native.libdatachannelRuntime.status(), 'screenshare_libdatachannel_runtime_status', undefined],
    [
      'ensureLane',
      () => native.libdatachannelRuntime.ensureLane(lane, null, 'ts-1', 'attach'),
      'screenshare_libdatachannel_runtime_ensure_lane',
      { ...lane, contractSessionId: null, teacherShareSessionId: 'ts-1', reason: 'attach' },
    ],
    [
      'applyRemoteDescription',
      () => native.libdatachannelRuntime.applyRemoteDescription(lane, 'answer', 'v=0'),
      'screenshare_libdatachannel_runtime_apply_remote_description',
      { ...lane, descriptionType: 'answer', sdp: 'v=0' },
    ],
    [
      'addRemoteIceCandidate',
      () => native.libdatachannelRuntime.addRemoteIceCandidate(lane, { candidate: 'c' }),
      'screenshare_libdatachannel_runtime_add_remote_ice_candidate',
      { ...lane, candidate: 'c', sdpMid: null, sdpMLineIndex: null, usernameFragment: null },
    ],
    [
      'drainLocalSignals',
      () => native.libdatachannelRuntime.drainLocalSignals(lane),
      'screenshare_libdatachannel_runtime_drain_local_signals',
      lane,
    ],
    [
      'drainReceivedPayloads',
      () => native.libdatachannelRuntime.drainReceivedPayloads(lane),
      'screenshare_libdatachannel_runtime_drain_received_payloads',
      lane,
    ],
    [
      'drainTick',
      () => native.libdatachannelRuntime.drainTick(lane),
      'screenshare_libdatachannel_runtime_drain_tick',
      lane,
    ],
    [
      'drainTickBatch',
      () => native.libdatachannelRuntime.drainTickBatch([lane]),
      'screenshare_libdatachannel_runtime_drain_tick_batch',
      { targets: [lane] },
    ],
    [
      'snapshot',
      () => native.libdatachannelRuntime.snapshot(lane),
      'screenshare_libdatachannel_runtime_snapshot',
      lane,
    ],
    [
      'closeLane',
      () => native.libdatachannelRuntime.closeLane(lane, 'done'),
      'screenshare_libdatachannel_runtime_close_lane',
      { ...lane, reason: 'done' },
    ],
    ['isRunning', () => capturePipelineCommands.isRunning('7'), 'wgc_pipeline_is_running', { sessionId: '7' }],
    [
      'pipeline keyframe',
      () => capturePipelineCommands.requestKeyframe('7'),
      'wgc_pipeline_request_keyframe',
      { sessionId: '7' },
    ],
  ];

  it.each(rows)('%s sends %s with its argument shape', async (_name, call, command, args) => {
    fake.script('screenshare_broadcast_set_remote_description', reply(null));
    fake.script('screenshare_broadcast_add_ice_candidate', reply(null));
    await call();
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0].command).toBe(command);
    expect(fake.calls[0].args).toEqual(args);
  });

  it.each(rows)('%s without the shell rejects naming its command', async (_name, call, command) => {
    fake.uninstall();
    await expect(call()).rejects.toThrow(`Orvel is not available. Cannot invoke command: ${command}`);
  });

  it('sendBinary carries the bytes with the lane headers, the peer id percent-encoded', async () => {
    const bytes = new Uint8Array([1, 2, 3]);
    await native.libdatachannelRuntime.sendBinary({ ...lane, peerId: 'student-김 1' }, bytes);
    expect(fake.calls[0]).toEqual({
      command: 'screenshare_libdatachannel_runtime_send_binary_raw',
      args: bytes,
      options: { headers: { 'x-hv-peer-id': 'student-%EA%B9%80%201', 'x-hv-lane': lane.lane, 'x-hv-generation': '3' } },
    });
    fake.uninstall();
    await expect(native.libdatachannelRuntime.sendBinary(lane, bytes)).rejects.toThrow(
      'Orvel is not available. Cannot invoke command: screenshare_libdatachannel_runtime_send_binary_raw',
    );
  });

  it.each([
    [1234.6, 1235],
    [-5, 0],
    [5e9, 4294967295],
    [4_000_000, 4_000_000],
  ])('the bitrate %d is sent as %d', async (value, sent) => {
    await capturePipelineCommands.setBitrate('7', value);
    expect(fake.callsOf('wgc_pipeline_set_bitrate')).toEqual([{ sessionId: '7', bitrateBps: sent }]);
  });

  it.each([NaN, Infinity, -Infinity])('a bitrate of %d sends nothing and yields false', async (value) => {
    await expect(capturePipelineCommands.setBitrate('7', value)).resolves.toBe(false);
    expect(fake.calls).toHaveLength(0);
  });

  it('createPeer and event payloads gain snake_case copies of camelCase replies', async () => {
    fake.script(
      'screenshare_broadcast_create_peer',
      reply({
        sessionId: '7',
        peerId: 'p',
        offerSdp: 'v=0',
        queuedByAdmission: true,
        handshakeInFlight: 4,
        handshakeQueueDepth: 2,
      }),
    );
    await expect(native.broadcast.createPeer('7', 'p')).resolves.toMatchObject({
      session_id: '7',
      peer_id: 'p',
      offer_sdp: 'v=0',
      queued_by_admission: true,
      handshake_in_flight: 4,
      handshake_queue_depth: 2,
    });
    const heard: unknown[] = [];
    const off = native.events.onBroadcastPeerState('room.7', (event) => heard.push(event));
    await Promise.resolve();
    fake.fireEvent('screenshare:broadcast-peer-state-room_7', { sessionId: 'room.7', peerId: 'p', state: 'connected' });
    off();
    fake.fireEvent('screenshare:broadcast-peer-state-room_7', { session_id: 'room.7', peer_id: 'p', state: 'closed' });
    expect(heard).toEqual([
      { sessionId: 'room.7', session_id: 'room.7', peerId: 'p', peer_id: 'p', state: 'connected' },
    ]);
  });

  it('an unlisten called before the shell confirmed still takes the listener off', async () => {
    const off = native.events.onBroadcastLocalIceCandidate('7', () => undefined);
    off();
    await Promise.resolve();
    await Promise.resolve();
    expect(fake.listenerCount('screenshare:broadcast-ice-7')).toBe(0);
    fake.uninstall();
    expect(native.events.onBroadcastLocalIceCandidate('7', () => undefined)).toBeTypeOf('function');
  });

  it('backend info defaults the controlled realtime uplink to false', async () => {
    await expect(native.broadcast.getBackendInfo()).resolves.toMatchObject({
      supports_controlled_realtime_uplink: false,
    });
  });
});

describe('reply normalisation', () => {
  it('copies keys recursively without overwriting an existing snake_case key', () => {
    expect(
      withSnakeCaseCopies({ peerCount: 1, peer_count: 9, list: [{ a1B: true }], nested: { xY: { zW: 0 } } }),
    ).toEqual({
      peerCount: 1,
      peer_count: 9,
      list: [{ a1B: true, a1_b: true }],
      nested: { xY: { zW: 0, z_w: 0 }, x_y: { zW: 0, z_w: 0 } },
    });
  });

  const stats = {
    session_id: '7',
    encoder_instances: 1,
    peer_count: 2,
    frames_pushed: 3,
    bytes_pushed: 4,
    keyframes_requested: 5,
    quality_preset: 'auto',
  };

  it.each([
    ['a text session id', { ...stats, session_id: 7 }],
    ['a number peer count', { ...stats, peer_count: '2' }],
    ['a known preset', { ...stats, quality_preset: 'ultra' }],
    ['all fields', { session_id: '7' }],
    ['an object', null],
  ])('stats without %s are rejected', (_what, payload) => {
    expect(() => normalizeBroadcastStatsResult(payload)).toThrow('Invalid Orvel broadcast stats payload');
  });

  it('accepts camelCase stats', () => {
    expect(
      normalizeBroadcastStatsResult({
        sessionId: '7',
        encoderInstances: 1,
        peerCount: 2,
        framesPushed: 3,
        bytesPushed: 4,
        keyframesRequested: 5,
        qualityPreset: 'low',
      }),
    ).toMatchObject({ peer_count: 2, quality_preset: 'low' });
  });

  it('summary and peer diagnostics checks', async () => {
    fake.script('screenshare_broadcast_get_summary', reply({ stats }));
    await expect(native.broadcast.getSummary('7')).rejects.toThrow('Invalid Orvel broadcast summary payload');
    fake.script('screenshare_broadcast_get_diagnostics', reply({ trackMode: 'shared', stats }));
    await expect(native.broadcast.getDiagnostics('7')).resolves.toMatchObject({ track_mode: 'shared' });
    const diagnostics = {
      peerId: 'p',
      connectionState: 'new',
      iceConnectionState: 'new',
      signalingState: 'stable',
      remoteDescriptionSet: false,
      pendingRemoteIceCount: 0,
      totalRemoteIceCandidates: 0,
      localCandidateCount: 0,
      remoteCandidateCount: 0,
      transportBytesSent: 0,
      transportBytesReceived: 0,
      outboundRtpBytesSent: 0,
      outboundRtpPacketsSent: 0,
      framesAttemptedToWrite: 0,
      framesDroppedBeforeSendReady: 0,
    };
    fake.script('screenshare_broadcast_get_peer_diagnostics', reply(diagnostics));
    await expect(native.broadcast.getPeerDiagnostics('7', 'p')).resolves.toMatchObject({
      remote_description_set: false,
    });
    fake.script('screenshare_broadcast_get_peer_diagnostics', reply({ ...diagnostics, remoteDescriptionSet: 'no' }));
    await expect(native.broadcast.getPeerDiagnostics('7', 'p')).rejects.toThrow(
      'Invalid Orvel broadcast peer diagnostics payload',
    );
    fake.script('screenshare_broadcast_get_peer_diagnostics', reply(null));
    await expect(native.broadcast.getPeerDiagnostics('7', 'p')).resolves.toBeNull();
  });

  it('a native failure text passes through unchanged', async () => {
    fake.script('screenshare_broadcast_remove_peer', failure('engine gone'));
    await expect(native.broadcast.removePeer('7', 'p')).rejects.toBe('engine gone');
  });
});
