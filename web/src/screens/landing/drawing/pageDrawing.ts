// The page's side of drawing together: the drawing overlay's global, the teacher's or student's peer data channel
// (the whiteboard lane of the page's WebRTC service), where a partner's screen is shown in this window, and the
// full-screen exit question.
import { OrvelWebRTCService } from '../../../screenshare/orvel-webrtc/orvelWebRTCService';
import { firstAspect } from '../../../screenshare/receivers/layout';
import { confirmFullscreenExit } from '../../../services/overlays/fullscreenExit';
import { contentRect, type Rect } from './drawingCoordinates';
import type { DrawingChannel, DrawingOverlayPort } from './drawingSessions';
import { laneDrawingChannel, onLaneDrawings, type ChannelListener } from './laneChannel';

/** Marks the element that shows a client's screen in this window; its video is the partner's screen. */
export const DRAWING_SCREEN_ATTRIBUTE = 'data-drawing-screen';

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

export const pageDrawing: DrawingPage = {
  overlay: () => (window as unknown as { drawingControl?: DrawingOverlayPort }).drawingControl ?? null,
  channel: laneDrawingChannel(lane),
  onChannel: (listener) => onLaneDrawings(lane(), listener),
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
  ownAspectRatio: () => firstAspect(window.screen, null),
  askExit: confirmFullscreenExit,
};
