// The browser path's keyframe targets: the video sender of every open "send-" connection, which the keyframe
// controller asks for a keyframe when the native broadcast is off. Page thread.
import type { BrowserVideoSender } from '../native-broadcast/browserFrameProducer';
import type { PeerConnectionLike } from './pathTables';

const ENDED = new Set(['closed', 'failed']);

export function openSendVideoSenders(peerConnections: Iterable<[string, PeerConnectionLike]>): BrowserVideoSender[] {
  const senders: BrowserVideoSender[] = [];
  for (const [key, pc] of peerConnections) {
    if (!key.startsWith('send-') || ENDED.has(pc.connectionState)) continue;
    for (const sender of pc.getSenders?.() ?? []) {
      // The page's RTCRtpSender: its parameters carry the degradation preference that the fallback flips.
      if (sender.track?.kind === 'video') senders.push(sender as unknown as BrowserVideoSender);
    }
  }
  return senders;
}
