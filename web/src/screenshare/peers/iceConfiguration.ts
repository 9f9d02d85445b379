// The ICE configuration of every peer connection the page creates: the service's STUN server (or the build's
// override), a public STUN server, and a TURN server only when all three TURN settings are given. Built afresh
// for each connection. Pure apart from reading the build settings and the service address.
import { currentServiceEndpoints } from '../../services/endpoints';

export const DEFAULT_PUBLIC_STUN_HOST = 'stun.tovanta.example';

export interface IceSettings {
  stunServer: string; // VORDA_APP_STUN_SERVER; empty means the service host's STUN server
  serviceHost: string;
  publicStunHost: string;
  turnServer: string;
  turnUsername: string;
  turnPassword: string;
}

export interface IceServer {
  urls: string;
  username?: string;
  credential?: string;
}

export interface IceConfiguration {
  iceServers: IceServer[];
  iceCandidatePoolSize: number;
  bundlePolicy: 'max-bundle';
  rtcpMuxPolicy: 'require';
  iceTransportPolicy: 'all';
  sdpSemantics: 'unified-plan';
  enableDtlsSrtp: boolean;
  enableRtpDataChannels: boolean;
  googCpuOveruseAlgorithm: number;
  googUseHardwareEncoder: boolean;
}

const setting = (value: string | undefined) => (value ?? '').trim();

export function buildIceSettings(): IceSettings {
  const env = import.meta.env;
  return {
    stunServer: setting(env.VORDA_APP_STUN_SERVER),
    serviceHost: new URL(currentServiceEndpoints().serviceUrl).hostname,
    publicStunHost: setting(env.VORDA_APP_PUBLIC_STUN_HOST) || DEFAULT_PUBLIC_STUN_HOST,
    turnServer: setting(env.VORDA_APP_TURN_SERVER),
    turnUsername: setting(env.VORDA_APP_TURN_USERNAME),
    turnPassword: setting(env.VORDA_APP_TURN_PASSWORD),
  };
}

export function buildIceConfiguration(settings: IceSettings = buildIceSettings()): IceConfiguration {
  const iceServers: IceServer[] = [
    { urls: settings.stunServer || `stun:${settings.serviceHost}:3478` },
    { urls: `stun:${settings.publicStunHost}:19302` },
  ];
  if (settings.turnServer && settings.turnUsername && settings.turnPassword) {
    iceServers.push({ urls: settings.turnServer, username: settings.turnUsername, credential: settings.turnPassword });
  }
  return {
    iceServers,
    iceCandidatePoolSize: 10,
    bundlePolicy: 'max-bundle',
    rtcpMuxPolicy: 'require',
    iceTransportPolicy: 'all',
    sdpSemantics: 'unified-plan',
    enableDtlsSrtp: true,
    enableRtpDataChannels: false,
    googCpuOveruseAlgorithm: -1,
    googUseHardwareEncoder: false,
  };
}
