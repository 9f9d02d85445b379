// The page's side of drawing together: the drawing overlay's global, the teacher's or student's peer data channel
// (the whiteboard lane of the page's WebRTC service), where a partner's screen is shown in this window, and the
// full-screen exit question.
import { OrvelWebRTCService } from '../../../screenshare/orvel-webrtc/orvelWebRTCService';
import { confirmFullscreenExit } from '../../../services/overlays/fullscreenExit';
import { contentRect, type Rect } from './drawingCoordinates';
import type { DrawingChannel, DrawingKind, DrawingOverlayPort } from './drawingSessions';

/** Marks the element that shows a client's screen in this window; its video is the partner's screen. */
export const DRAWING_SCREEN_ATTRIBUTE = 'data-drawing-screen';

export type ChannelListener = (sender: string, kind: DrawingKind, payload: Record<string, unknown>) => void;

export interface DrawingPage {
  overlay(): DrawingOverlayPort | null;
  channel: DrawingChannel;
  onChannel(listener: ChannelListener): () => void;
  receiverRect(ownerId: string, screenAspectRatio: number | null): Rect | null;
  viewport(): { width: number; height: number };
  ownAspectRatio(): number;
  askExit: typeof confirmFullscreenExit;
}

const lane = () => OrvelWebRTCService.getInstance().whiteboard;
const record = (value: unknown) => (value && typeof value === 'object' ? (value as Record<string, unknown>) : {});

export const pageDrawing: DrawingPage = {
  overlay: () => (window as unknown as { drawingControl?: DrawingOverlayPort }).drawingControl ?? null,
  channel: {
    isOpen: (partner) => lane().hasOpenChannel(partner),
    send: (partner, kind, payload) => {
      if (kind === 'stroke') return lane().sendStrokeMessage(partner, payload);
      if (kind === 'clear') return lane().sendClearMessage(partner, payload);
      if (kind === 'undo') return lane().sendUndoMessage(partner, payload);
      return lane().sendImageMessage(partner, { ...payload, type: kind });
    },
  },
  onChannel: (listener) => {
    const offs = [
      lane().onStroke((sender, payload) => listener(sender, 'stroke', record(payload))),
      lane().onClear((sender, payload) => listener(sender, 'clear', record(payload))),
      lane().onUndo((sender, payload) => listener(sender, 'undo', record(payload))),
      lane().onImage((sender, message) => listener(sender, message.type, message)),
    ];
    return () => offs.forEach((off) => off());
  },
  receiverRect: (ownerId, ratio) => {
    const holder = document.querySelector(`[${DRAWING_SCREEN_ATTRIBUTE}="${CSS.escape(ownerId)}"]`);
    const video = holder?.querySelector('video');
    if (!video) return null;
    const box = video.getBoundingClientRect();
    return contentRect(
      {
        left: box.left,
        top: box.top,
        width: box.width,
        height: box.height,
        videoWidth: video.videoWidth,
        videoHeight: video.videoHeight,
      },
      ratio,
    );
  },
  viewport: () => ({ width: window.innerWidth, height: window.innerHeight }),
  ownAspectRatio: () => (window.screen.height > 0 ? window.screen.width / window.screen.height : 16 / 9),
  askExit: confirmFullscreenExit,
};
