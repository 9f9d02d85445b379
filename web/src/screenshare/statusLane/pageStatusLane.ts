// The page's status lane in the desktop shell: its records ride on a signalling client of its own over the page's
// one socket, its connections take the ICE configuration of every other peer connection of the page.
import { registerE2EHooks } from '../../services/e2e/e2eHooks';
import { currentServiceEndpoints } from '../../services/endpoints';
import { realTimers } from '../../services/http/timers';
import { createSocketBridge } from '../../services/socket/socketFactory';
import { buildIceConfiguration } from '../peers/iceConfiguration';
import { SignalingClient } from '../signaling';
import { StatusLane } from './statusLane';

let lane: StatusLane | null = null;

export function pageStatusLane(): StatusLane {
  lane ??= new StatusLane({
    timers: realTimers,
    serverUrl: () => `https://${new URL(currentServiceEndpoints().serviceUrl).host}`,
    createPeerConnection: () => new RTCPeerConnection(buildIceConfiguration() as RTCConfiguration),
    createSignaling: (serverUrl, clientId, callbacks) =>
      new SignalingClient(serverUrl, clientId, { ...callbacks }, createSocketBridge()),
    log: console,
  });
  return lane;
}

// Whole-application tests read each lane's channel state and the reports it brought.
registerE2EHooks({ statusLane: { state: () => lane?.state() ?? {} } });
