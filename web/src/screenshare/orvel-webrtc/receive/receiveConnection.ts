// The events of a teacher's browser receive connection from a student ("recv-" and "recv-rt-" keys): a video track
// that attaches becomes the student's remote stream, a receive channel that opens arms the stale-attach check, and
// each of them, like ICE and the connection coming up, is evidence of the path. Events of a connection that was
// replaced are ignored. Page thread.
import type { MediaTrackLike, PeerConnectionLike, StreamLike } from '../pathTables';
import type { EvidenceSource, TeacherReceivePaths } from './receivePaths';
import { isRealtimeReceiveKey } from '../../peers/peerKeys';

interface ChannelLike {
  readyState: string;
  addEventListener?(name: 'open', fn: () => void): void;
}

interface TrackEvent {
  track?: MediaTrackLike & { addEventListener?(name: 'unmute', fn: () => void): void };
  streams?: readonly StreamLike[];
}

export interface ReceiveConnectionHost {
  now(): number;
  paths: Pick<
    TeacherReceivePaths,
    'onReceiveChannelOpen' | 'cancelStaleAttach' | 'noteEvidence' | 'noteRealtimeAttached' | 'onRealtimePathEnded'
  >;
  // Whether `pc` is still the connection of `peerKey`.
  current(peerKey: string, pc: PeerConnectionLike): boolean;
  setRemoteStream(peerKey: string, stream: StreamLike): void;
  noteTrackActivity(peerKey: string, at: number): void;
  // The student's stream may be published (or refreshed) now.
  publish?(studentId: string): void;
}

export function wireTeacherReceiveConnection(
  studentId: string,
  peerKey: string,
  pc: PeerConnectionLike,
  host: ReceiveConnectionHost,
): void {
  const live = () => host.current(peerKey, pc);
  const evidence = (source: EvidenceSource) => {
    if (live()) host.paths.noteEvidence(studentId, source);
  };
  pc.addEventListener('datachannel', (event) => {
    const channel = (event as { channel?: ChannelLike } | undefined)?.channel;
    if (!channel) return;
    let opened = false;
    const open = () => {
      if (opened || !live()) return;
      opened = true;
      host.paths.onReceiveChannelOpen(studentId, peerKey);
      host.publish?.(studentId);
    };
    if (channel.readyState === 'open') open();
    else channel.addEventListener?.('open', open);
  });
  pc.addEventListener('track', (event) => {
    const { track, streams } = (event ?? {}) as TrackEvent;
    if (!track || track.kind !== 'video' || !live()) return;
    host.setRemoteStream(peerKey, streams?.[0] ?? { getTracks: () => [track] });
    host.noteTrackActivity(peerKey, host.now());
    track.addEventListener?.('unmute', () => {
      if (live()) host.noteTrackActivity(peerKey, host.now());
    });
    host.paths.cancelStaleAttach(studentId);
    if (isRealtimeReceiveKey(peerKey)) host.paths.noteRealtimeAttached(studentId);
    evidence('track.attach');
    host.publish?.(studentId);
  });
  pc.addEventListener('iceconnectionstatechange', () => {
    if (pc.iceConnectionState === 'connected') evidence('ice.connected');
    else if (pc.iceConnectionState === 'completed') evidence('ice.completed');
  });
  pc.addEventListener('connectionstatechange', () => {
    if (pc.connectionState === 'connected') evidence('connection.connected');
    const ended = pc.connectionState === 'closed' || pc.connectionState === 'failed';
    if (ended && isRealtimeReceiveKey(peerKey) && live()) host.paths.onRealtimePathEnded(studentId);
  });
}
