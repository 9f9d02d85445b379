// The stores of the teacher share, each keyed by participant with a version counter and change listeners:
// descriptors, projections (student side), render selections and sessions; and the ingress envelope store that
// holds received messages until their canonical identity is known. Page thread.
import { sameLane } from './ids';

export type StoreListener<T> = (participantId: string, record: T | null) => void;

// An upsert whose fields (apart from `updatedAt`) are all the same values is not a change.
function sameRecord(a: object, b: object): boolean {
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = new Set([...Object.keys(left), ...Object.keys(right)]);
  keys.delete('updatedAt');
  for (const key of keys) if (!Object.is(left[key], right[key])) return false;
  return true;
}

export class KeyedStore<T extends { participantId: string }> {
  private readonly records = new Map<string, T>();
  private readonly listeners = new Set<StoreListener<T>>();
  private version = 0;

  get(participantId: string): T | null {
    return this.records.get(participantId) ?? null;
  }

  all(): T[] {
    return [...this.records.values()];
  }

  // Returns whether the store changed.
  upsert(record: T): boolean {
    const current = this.records.get(record.participantId);
    if (current && sameRecord(current, record)) return false;
    this.records.set(record.participantId, record);
    this.changed(record.participantId, record);
    return true;
  }

  remove(participantId: string): boolean {
    if (!this.records.delete(participantId)) return false;
    this.changed(participantId, null);
    return true;
  }

  clear(): void {
    for (const participantId of [...this.records.keys()]) this.remove(participantId);
  }

  getVersion(): number {
    return this.version;
  }

  subscribe(listener: StoreListener<T>): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(participantId: string, record: T | null): void {
    this.version += 1;
    for (const listener of [...this.listeners]) {
      try {
        listener(participantId, record);
      } catch (error) {
        console.warn('[TeacherShareStore] listener failed:', error);
      }
    }
  }
}

export interface ShareDescriptor {
  participantId: string;
  authorityOwnerId: string | null;
  authorityKey: string | null;
  sessionRootId: string | null;
  baselineAuthorityKey: string | null;
  activeLaneId: string | null;
  expectedPhase: string;
  teacherShareSessionId: string | null;
  contractSessionId: string | null;
  peerKey: string | null;
  baseline: string | null;
  lineageId: string | null;
  epoch: number | null;
  active: boolean;
  updatedAt: number;
  source: string;
}

export interface MediaStreamLike {
  id: string;
  getTracks(): { readyState: string }[];
}

export type RenderState = 'pending' | 'ready' | 'stalled' | 'error' | string;

export interface ShareProjection {
  participantId: string;
  teacherShareSessionId: string | null;
  contractSessionId: string | null;
  activeLaneId: string | null;
  stream: MediaStreamLike | null;
  streamId: string | null;
  renderState: RenderState;
  lastDescriptorEvidenceAt: number | null;
  lastStreamEvidenceAt: number | null;
  lastRenderEvidenceAt: number | null;
  lastErrorEvidenceAt: number | null;
  updatedAt: number;
  source: string;
}

export interface RenderSelection {
  participantId: string;
  teacherShareSessionId: string | null;
  contractSessionId: string | null;
  activeLaneId: string | null;
  descriptorReady: boolean;
  visible: boolean;
  selected: boolean;
  renderSource: 'teacher-share-projection' | 'none';
  lastCommittedAt: number | null;
  updatedAt: number;
  source: string;
}

export interface ShareSession {
  participantId: string;
  teacherShareSessionId: string;
  contractSessionId: string;
  active: boolean;
  updatedAt: number;
}

// ---- readiness

export function isDescriptorReady(descriptor: ShareDescriptor | null): boolean {
  return Boolean(
    descriptor &&
    descriptor.active &&
    descriptor.expectedPhase === 'REALTIME' &&
    descriptor.teacherShareSessionId &&
    descriptor.contractSessionId &&
    descriptor.activeLaneId,
  );
}

export function isProjectionReady(projection: ShareProjection | null): boolean {
  if (!projection || projection.renderState !== 'ready') return false;
  const stream = projection.stream;
  if (!stream || typeof stream.getTracks !== 'function' || stream.id !== projection.streamId) return false;
  return stream.getTracks().some((track) => track.readyState === 'live');
}

// Committed only when both sides are ready and name the same session, contract and lane.
export function selectionFor(
  descriptor: ShareDescriptor | null,
  projection: ShareProjection | null,
  now: number,
  source: string,
  participantId: string,
): RenderSelection {
  const descriptorReady = isDescriptorReady(descriptor);
  const agree =
    descriptorReady &&
    isProjectionReady(projection) &&
    descriptor!.teacherShareSessionId === projection!.teacherShareSessionId &&
    descriptor!.contractSessionId === projection!.contractSessionId &&
    sameLane(descriptor!.activeLaneId, projection!.activeLaneId);
  return {
    participantId,
    teacherShareSessionId: descriptor?.teacherShareSessionId ?? null,
    contractSessionId: descriptor?.contractSessionId ?? null,
    activeLaneId: descriptor?.activeLaneId ?? null,
    descriptorReady,
    visible: agree,
    selected: agree,
    renderSource: agree ? 'teacher-share-projection' : 'none',
    lastCommittedAt: agree ? now : null,
    updatedAt: now,
    source,
  };
}

// ---- ingress envelopes

export interface IngressEnvelope {
  entryId: string;
  kind: string;
  source: string;
  receivedAt: number;
  payload: unknown;
  canonicalKey: string | null;
  participantId: string | null;
  teacherShareSessionId: string | null;
  peerKey: string | null;
}

export interface IngressScope {
  participantId: string;
  teacherShareSessionId?: string | null;
  peerKey?: string | null;
}

export class IngressEnvelopeStore {
  private readonly preCanonical = new Map<string, IngressEnvelope>();
  private readonly canonical = new Map<string, IngressEnvelope>();

  hold(envelope: IngressEnvelope): void {
    (envelope.canonicalKey ? this.canonical : this.preCanonical).set(envelope.entryId, envelope);
  }

  // Gives a held envelope its canonical identity.
  promote(
    entryId: string,
    identity: {
      canonicalKey: string;
      participantId: string;
      teacherShareSessionId?: string | null;
      peerKey?: string | null;
    },
  ): boolean {
    const envelope = this.preCanonical.get(entryId);
    if (!envelope) return false;
    this.preCanonical.delete(entryId);
    this.canonical.set(entryId, {
      ...envelope,
      canonicalKey: identity.canonicalKey,
      participantId: identity.participantId,
      teacherShareSessionId: identity.teacherShareSessionId ?? envelope.teacherShareSessionId,
      peerKey: identity.peerKey ?? envelope.peerKey,
    });
    return true;
  }

  drainScope(scope: IngressScope): IngressEnvelope[] {
    return this.drain(
      (envelope) =>
        envelope.participantId === scope.participantId &&
        (!scope.teacherShareSessionId || envelope.teacherShareSessionId === scope.teacherShareSessionId) &&
        (!scope.peerKey || envelope.peerKey === scope.peerKey),
    );
  }

  drainCanonical(canonicalKey: string): IngressEnvelope[] {
    return this.drain((envelope) => envelope.canonicalKey === canonicalKey);
  }

  size(): number {
    return this.preCanonical.size + this.canonical.size;
  }

  participants(): string[] {
    const ids = [...this.preCanonical.values(), ...this.canonical.values()].map((e) => e.participantId);
    return [...new Set(ids.filter((id): id is string => Boolean(id)))];
  }

  private drain(match: (envelope: IngressEnvelope) => boolean): IngressEnvelope[] {
    const drained: IngressEnvelope[] = [];
    for (const map of [this.preCanonical, this.canonical]) {
      for (const [entryId, envelope] of [...map]) {
        if (!match(envelope)) continue;
        map.delete(entryId);
        drained.push(envelope);
      }
    }
    return drained.sort((a, b) => a.receivedAt - b.receivedAt);
  }
}
