// Drawings of a session over the page's whiteboard lane: what the sessions hand it, and what arrives on it in the
// sessions' own terms.
import type { WhiteboardLane } from '../../../screenshare/lanes/whiteboardLane';
import type { DrawingChannel, DrawingKind } from './drawingSessions';

export type ChannelListener = (sender: string, kind: DrawingKind, payload: Record<string, unknown>) => void;

const record = (value: unknown) => (value && typeof value === 'object' ? (value as Record<string, unknown>) : {});

export function laneDrawingChannel(lane: () => WhiteboardLane): DrawingChannel {
  return {
    isOpen: (partner) => lane().hasOpenChannel(partner),
    prepare: (partner) => void lane().ensureDataChannel(partner),
    send: (partner, kind, payload) => {
      if (kind === 'stroke') return lane().sendStrokeMessage(partner, payload);
      if (kind === 'clear') return lane().sendClearMessage(partner, payload);
      if (kind === 'undo') return lane().sendUndoMessage(partner, payload);
      return lane().sendImageMessage(partner, { ...payload, type: kind });
    },
  };
}

export function onLaneDrawings(lane: WhiteboardLane, listener: ChannelListener): () => void {
  const offs = [
    lane.onStroke((sender, payload) => listener(sender, 'stroke', record(payload))),
    lane.onClear((sender, payload) => listener(sender, 'clear', record(payload))),
    lane.onUndo((sender, payload) => listener(sender, 'undo', record(payload))),
    lane.onImage((sender, message) => listener(sender, message.type, message)),
  ];
  return () => offs.forEach((off) => off());
}
