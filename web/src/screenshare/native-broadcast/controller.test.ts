// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { failure, installFakeOrvel, reply, type FakeOrvel } from '../../testing/fakeOrvel';
import { NativeBroadcastController } from './nativeBroadcastController';
import { NativeBroadcastEnableGate, PresentationState, stopDisposition } from './setupState';

let fake: FakeOrvel;
let controller: NativeBroadcastController;
beforeEach(() => {
  fake = installFakeOrvel();
  controller = new NativeBroadcastController('test');
});
afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
});

describe('NativeBroadcastController', () => {
  it('is enabled for one session only with the shell, and createPeer is null without it', async () => {
    controller.enable('sr-student-1');
    expect([controller.isEnabled(), controller.isEnabled('sr-student-1'), controller.isEnabled('7')]).toEqual([
      true,
      true,
      false,
    ]);
    expect(controller.getSessionId()).toBe('sr-student-1');
    controller.disable();
    expect(controller.getSessionId()).toBeNull();
    fake.uninstall();
    controller.enable('7');
    expect(controller.isEnabled()).toBe(false);
    await expect(controller.createPeer('7', 'student-1')).resolves.toBeNull();
  });

  it('maps a candidate: empty text when absent, the index only when a number', async () => {
    fake.script('screenshare_broadcast_add_ice_candidate', reply(null));
    await controller.addIceCandidate('7', 'student-1', { sdpMid: '0', sdpMLineIndex: '1' as unknown as number });
    expect(fake.callsOf('screenshare_broadcast_add_ice_candidate')).toEqual([
      {
        options: {
          session_id: '7',
          peer_id: 'student-1',
          candidate: '',
          sdp_mid: '0',
          sdp_m_line_index: null,
          username_fragment: null,
        },
      },
    ]);
  });

  it('a keyframe request whose pipeline half fails is only logged', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    fake.script('wgc_pipeline_request_keyframe', failure('no pipeline'));
    await expect(controller.requestKeyframe('7')).resolves.toBeUndefined();
    expect(debug).toHaveBeenCalledWith('[OrvelWebRTCService] Native WGC keyframe request skipped', {
      sessionId: '7',
      error: 'no pipeline',
    });
    fake.script('screenshare_broadcast_request_keyframe', failure('engine gone'));
    await expect(controller.requestKeyframe('7')).rejects.toBe('engine gone');
  });

  it('hands local candidates and peer states in camelCase', async () => {
    const candidates: unknown[] = [];
    const states: unknown[] = [];
    controller.onLocalIceCandidate('7', (event) => candidates.push(event));
    controller.onPeerState('7', (event) => states.push(event));
    await Promise.resolve();
    fake.fireEvent('screenshare:broadcast-ice-7', {
      session_id: '7',
      peer_id: 'student-1',
      candidate: 'c',
      sdp_mid: '0',
      sdp_m_line_index: 0,
      username_fragment: null,
    });
    fake.fireEvent('screenshare:broadcast-peer-state-7', {
      session_id: '7',
      peer_id: 'student-1',
      state: 'connected',
      first_frame_at_ms: 12,
      native_peer_instance_id: null,
    });
    expect(candidates).toEqual([
      {
        sessionId: '7',
        peerId: 'student-1',
        candidate: { candidate: 'c', sdpMid: '0', sdpMLineIndex: 0, usernameFragment: null },
      },
    ]);
    expect(states).toEqual([
      { sessionId: '7', peerId: 'student-1', state: 'connected', firstFrameAtMs: 12, nativePeerInstanceId: null },
    ]);
  });

  it('reshapes peer diagnostics into ledgers and a verdict', async () => {
    const counts = Object.fromEntries(
      [
        'pending_remote_ice_count',
        'total_remote_ice_candidates',
        'local_candidate_count',
        'remote_candidate_count',
        'transport_bytes_sent',
        'transport_bytes_received',
        'outbound_rtp_bytes_sent',
        'outbound_rtp_packets_sent',
        'frames_attempted_to_write',
        'frames_dropped_before_send_ready',
      ].map((k) => [k, 0]),
    );
    fake.script(
      'screenshare_broadcast_get_peer_diagnostics',
      reply({
        peer_id: 'student-1',
        connection_state: 'new',
        ice_connection_state: 'new',
        signaling_state: 'have-local-offer',
        remote_description_set: false,
        ...counts,
        local_candidates: [
          { type: 'host', forwarded_at_ms: 5 },
          { type: 'srflx', discarded_at_ms: 6, reason: 'filtered' },
          { type: 'mdns' },
        ],
        remote_candidates: [
          { type: 'host', applied_at_ms: 1, queued_at_ms: 0 },
          { type: 'relay', dropped_at_ms: 3 },
          { type: 'prflx' },
        ],
        native_diagnosis_reason: 'no answer yet',
      }),
    );
    const diagnosis = await controller.getTransportDiagnosis('7', 'student-1');
    expect(diagnosis?.local.counts).toEqual({ forwarded: 1, discarded: 1, gathered: 1 });
    expect(diagnosis?.local.types).toEqual(['host', 'srflx', 'unknown']);
    expect(diagnosis?.remote.entries.map((e) => e.status)).toEqual(['applied', 'dropped', 'signaled']);
    expect(diagnosis).toMatchObject({
      verdict: 'answer_not_applied',
      reason: 'no answer yet',
      correlation: { peerKey: 'send-student-1' },
    });
  });
});

describe('enable gate, presentation and stop disposition', () => {
  it('suppression holds until the next configuration and reports only its first time', () => {
    const gate = new NativeBroadcastEnableGate();
    gate.configure(true);
    gate.setActive(true);
    expect([gate.isEnabled(true), gate.isEnabled(false)]).toEqual([true, false]);
    expect([gate.suppress(), gate.suppress()]).toEqual([true, false]);
    expect([gate.isEnabled(true), gate.isActive(), gate.getConfiguredEnabled()]).toEqual([false, false, true]);
    gate.configure(true);
    expect(gate.isEnabled(true)).toBe(true);
  });

  it('pins a presented student to realtime and gives back the deferred quality at the last release', () => {
    const presentation = new PresentationState();
    presentation.setPresentationSource({ studentId: 'student-2' });
    expect([presentation.isPresentationTarget('student-1'), presentation.isPresentationTarget('student-2')]).toEqual([
      true,
      false,
    ]);
    presentation.pinPresentationQuality('student-2');
    presentation.pinPresentationQuality('student-2');
    expect(presentation.resolvePresentationQuality('student-2', 'low')).toBe('realtime');
    expect(presentation.resolvePresentationQuality('student-1', 'low')).toBe('low');
    expect(presentation.releasePresentationQuality('student-2')).toBeNull();
    expect(presentation.releasePresentationQuality('student-2')).toBe('low');
    presentation.pinPresentationQuality('student-3');
    expect(presentation.releasePresentationQuality('student-3')).toBe('surveillance');
  });

  it.each([
    ['explicit_user_stop', 'user'],
    ['self_stop_broadcast', 'user'],
    ['external_native_stop', 'native'],
    ['network_lost', 'system'],
  ])('a stop for %s is %s', (reason, disposition) => {
    expect(stopDisposition(reason)).toBe(disposition);
  });
});
