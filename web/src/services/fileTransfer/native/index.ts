// The native file sender and the per-receiver negotiation of the transport: `NativeFileTransferSignalingBridge`,
// `NativeFileTransferRtc` (the page's `nativeFileTransferRtc`) and the choice of transport per student.
import type { NativeFileTransferRtc } from './nativeFileTransferRtc';

export { nativeFileTransferRtc } from './pageNative';
export { chooseTransports } from './transportChoice';
export type { TransportSelection } from './signalingBridge';

/** The native sender as the file transmitter drives it. */
export type NativeSender = Pick<
  NativeFileTransferRtc,
  | 'isSupportedSenderPlatform'
  | 'probeReceiverCapability'
  | 'selectReceiverTransport'
  | 'createSenderSession'
  | 'startSenderTransferToPeers'
  | 'retransmitChunks'
  | 'removeSenderSession'
  | 'onSenderProgress'
>;
