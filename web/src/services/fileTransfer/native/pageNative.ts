// The page's one signalling bridge and native sender over the shell: the page's service socket, the shell's
// commands and events, and the shared WebRTC configuration of the file-transfer peers.
import { invoke } from '../../bridge/invoke';
import { isOrvel } from '../../bridge/platform';
import { realTimers } from '../../http/timers';
import { createSocketBridge } from '../../socket/socketFactory';
import { orvelGlobal } from '../../../orvel/shell';
import { fileTransferPeerSupport } from '../transport/peerSupport';
import { NativeFileTransferRtc } from './nativeFileTransferRtc';
import { NativeFileTransferSignalingBridge } from './signalingBridge';

const bridge = new NativeFileTransferSignalingBridge({ socket: createSocketBridge, timers: realTimers });

export const nativeFileTransferRtc = new NativeFileTransferRtc({
  bridge,
  invoke: (command, args) => invoke(command, args),
  listen: async (event, handler) => {
    const orvel = orvelGlobal();
    if (!orvel || !isOrvel()) return () => undefined;
    return orvel.event.listen(event, (e: { payload: unknown }) => handler(e.payload));
  },
  inShell: isOrvel,
  enabledFlag: () => import.meta.env.VORDA_APP_ENABLE_NATIVE_FILE_TRANSFER_RTC,
  iceServers: () => fileTransferPeerSupport().rtcConfiguration().iceServers,
});
