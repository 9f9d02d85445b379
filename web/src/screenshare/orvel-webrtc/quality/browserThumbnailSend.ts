// The thumbnail monitor's sender on a browser data channel: a frame goes out only for the current generation, on
// an open channel, while emission is not held, when it carries a picture and the channel is not backed up.
import { STUDENT_THUMBNAIL_MIN_VISUAL_PACKET_BYTES } from '../timing';

export const THUMBNAIL_DC_MAX_BUFFERED_BYTES = 131_072;

export interface BrowserThumbnailChannel {
  readyState: string;
  bufferedAmount: number;
  send(data: Uint8Array): void;
}

export type ThumbnailSendOutcome = 'sent' | 'stale' | 'closed' | 'held' | 'too-small' | 'buffer-full';

export function sendThumbnailOverBrowserChannel(
  channel: BrowserThumbnailChannel,
  packet: Uint8Array,
  state: { generation: number; currentGeneration: number; held: boolean },
  log: Pick<Console, 'warn'>,
): ThumbnailSendOutcome {
  if (state.generation !== state.currentGeneration) return 'stale';
  if (channel.readyState !== 'open') return 'closed';
  if (state.held) return 'held';
  if (packet.byteLength <= STUDENT_THUMBNAIL_MIN_VISUAL_PACKET_BYTES) return 'too-small';
  if (channel.bufferedAmount > THUMBNAIL_DC_MAX_BUFFERED_BYTES) {
    log.warn('DC buffer full, dropping thumbnail frame', { bufferedAmount: channel.bufferedAmount });
    return 'buffer-full';
  }
  channel.send(packet);
  return 'sent';
}
