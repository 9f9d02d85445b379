// What the teacher's live view knows of one student's realtime picture: its render state (ready once a live,
// unmuted video track plays) and, while the student is focused, why its source counts as dead.
import type { ActiveStreamRecord } from '../../../screenshare/manager/activeStreams';

export type RenderReadiness = 'ready' | 'pending';

export interface RealtimeRenderState {
  state: RenderReadiness;
  reason: string;
  sessionId: string | null;
}

export type FocusLostCause =
  'participant-disconnected' | 'active-stream-entry-gone' | 'no-video-track' | 'track-ended' | 'track-muted';

export interface FocusLost {
  clientId: string;
  cause: FocusLostCause;
}

interface TrackState {
  kind?: string;
  readyState?: string;
  muted?: boolean;
}

/** A picture as the receivers hold it: a media stream or one of its stand-ins. */
export interface MediaLike {
  getVideoTracks?(): unknown[];
  getTracks?(): unknown[];
}

const videoTracksOf = (stream: MediaLike | null | undefined): TrackState[] => {
  if (!stream) return [];
  if (stream.getVideoTracks) return stream.getVideoTracks() as TrackState[];
  return ((stream.getTracks?.() ?? []) as TrackState[]).filter((track) => track.kind === 'video');
};

export const hasLiveVideoTrack = (stream: MediaLike | null | undefined): boolean =>
  videoTracksOf(stream).some((track) => track.readyState !== 'ended');

/** A student's realtime render state from its stream record and the picture the receiver holds for it. */
export function realtimeRenderStateOf(
  record: ActiveStreamRecord | null,
  media: MediaLike | null | undefined,
): RealtimeRenderState {
  const sessionId = typeof record?.sessionId === 'string' ? record.sessionId : null;
  const tracks = videoTracksOf(media ?? record?.stream);
  const live = tracks.filter((track) => track.readyState !== 'ended');
  if (live.some((track) => track.muted !== true))
    return { state: 'ready', reason: 'teacher-realtime-media-ready', sessionId };
  const own = record?.realtimeRenderReason;
  if (typeof own === 'string' && own) return { state: 'pending', reason: own, sessionId };
  if (live.length > 0) return { state: 'pending', reason: 'teacher-realtime-ui-pending', sessionId };
  return { state: 'pending', reason: 'webrtc-stream-pending', sessionId };
}

/** Why a focused student's source is dead, or null while it is healthy. */
export function deadSourceCause(input: {
  disconnected: boolean;
  record: ActiveStreamRecord | null;
  media: MediaLike | null | undefined;
}): FocusLostCause | null {
  if (input.disconnected) return 'participant-disconnected';
  if (!input.record) return 'active-stream-entry-gone';
  const tracks = videoTracksOf(input.media ?? input.record.stream);
  if (tracks.length === 0) return 'no-video-track';
  if (tracks.every((track) => track.readyState === 'ended')) return 'track-ended';
  if (tracks.every((track) => track.readyState === 'ended' || track.muted === true)) return 'track-muted';
  return null;
}
