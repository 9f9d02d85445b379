// Read access to the teacher share for the display components: the render source of a participant (its projection
// and render selection) and the public identity of its projection, each as a snapshot with a subscription over the
// share stores. On a student the participant is the teacher whose share it receives. Page thread.
import type { TeacherShareStores } from '../teacher-share/shareStateMachine';
import type { MediaStreamLike, RenderSelection, ShareProjection } from '../teacher-share/shareStores';

export interface TeacherShareRenderSource {
  source: string;
  projection: {
    teacherShareSessionId: string | null;
    contractSessionId: string | null;
    activeLaneId: string | null;
    stream: MediaStreamLike | null;
    streamId: string | null;
    renderState: string;
    lastStreamEvidenceAt: number | null;
    lastRenderEvidenceAt: number | null;
  } | null;
  selection: {
    teacherShareSessionId: string | null;
    contractSessionId: string | null;
    activeLaneId: string | null;
    descriptorReady: boolean;
    visible: boolean;
    selected: boolean;
    renderSource: RenderSelection['renderSource'];
  } | null;
  renderable: boolean;
}

export interface ProjectionIdentity {
  teacherShareSessionId: string | null;
  contractSessionId: string | null;
  activeLaneId: string | null;
  streamId: string | null;
}

function projectionView(p: ShareProjection | null): TeacherShareRenderSource['projection'] {
  if (!p) return null;
  return {
    teacherShareSessionId: p.teacherShareSessionId,
    contractSessionId: p.contractSessionId,
    activeLaneId: p.activeLaneId,
    stream: p.stream,
    streamId: p.streamId,
    renderState: p.renderState,
    lastStreamEvidenceAt: p.lastStreamEvidenceAt,
    lastRenderEvidenceAt: p.lastRenderEvidenceAt,
  };
}

function selectionView(s: RenderSelection | null): TeacherShareRenderSource['selection'] {
  if (!s) return null;
  const { teacherShareSessionId, contractSessionId, activeLaneId, descriptorReady, visible, selected, renderSource } =
    s;
  return { teacherShareSessionId, contractSessionId, activeLaneId, descriptorReady, visible, selected, renderSource };
}

export function queryTeacherShareRenderSourceSnapshot(
  stores: TeacherShareStores,
  participantId: string,
): TeacherShareRenderSource {
  const projection = projectionView(stores.projections.get(participantId));
  const selection = selectionView(stores.selections.get(participantId));
  return {
    source: stores.selections.get(participantId)?.source ?? stores.projections.get(participantId)?.source ?? 'none',
    projection,
    selection,
    renderable: Boolean(projection && projection.stream && selection?.selected),
  };
}

/** Calls the listener whenever the participant's projection or selection changed. */
export function subscribeTeacherShareRenderSource(
  stores: TeacherShareStores,
  participantId: string,
  listener: (snapshot: TeacherShareRenderSource) => void,
): () => void {
  const onChange = (id: string) => {
    if (id === participantId) listener(queryTeacherShareRenderSourceSnapshot(stores, participantId));
  };
  const offs = [stores.projections.subscribe(onChange), stores.selections.subscribe(onChange)];
  return () => offs.forEach((off) => off());
}

export function queryTeacherSharePublicProjectionIdentity(
  stores: TeacherShareStores,
  participantId: string,
): ProjectionIdentity | null {
  const p = stores.projections.get(participantId);
  if (!p) return null;
  return {
    teacherShareSessionId: p.teacherShareSessionId,
    contractSessionId: p.contractSessionId,
    activeLaneId: p.activeLaneId,
    streamId: p.streamId,
  };
}

export function subscribeTeacherSharePublicProjectionIdentity(
  stores: TeacherShareStores,
  participantId: string,
  listener: (identity: ProjectionIdentity | null) => void,
): () => void {
  return stores.projections.subscribe((id) => {
    if (id === participantId) listener(queryTeacherSharePublicProjectionIdentity(stores, participantId));
  });
}
