// The thumbnail-session record of one student: the placeholder before anything is known, the runtime keys its
// lanes are known by, and what of it a visibility plan is built from. Pure, so the manager keeps only the order of
// changes and their events.
import type { ActiveStreamRecord } from '../manager/activeStreams';
import type { SurveillanceVisibility } from './visibilityTypes';

export function placeholderVisibility(clientId: string, now: number): SurveillanceVisibility {
  return {
    clientId,
    sessionId: null,
    sessionIds: [],
    placeholderSessionId: null,
    runtimeSessionKey: null,
    canonicalizationState: 'placeholder',
    canonicalizationFailureReason: null,
    producerAlive: false,
    consumerBound: false,
    ownershipState: 'released',
    authoritativeVisible: false,
    lastOwnerHeartbeat: null,
    lastThumbnailAt: null,
    restoreEpoch: null,
    restoreStartedAt: null,
    holdUntil: null,
    lastUpdate: now,
  };
}

// A runtime key names the lane the student's pictures arrive on; the latest one is the session's id.
export function addRuntimeKey(record: SurveillanceVisibility, key: string | null | undefined): void {
  if (!key) return;
  if (!record.sessionIds.includes(key)) record.sessionIds.push(key);
  record.runtimeSessionKey = key;
  record.sessionId = key;
  record.canonicalizationState = 'canonicalized';
  record.canonicalizationFailureReason = null;
}

export function runtimeKeyOf(entry: ActiveStreamRecord): string | null {
  const key = entry.runtimeSessionKey ?? entry.h264ReceiverSessionId ?? entry.sessionId;
  return typeof key === 'string' && key ? key : null;
}

// A surveillance record without its times of receipt and update: what a visibility plan is built from.
export function planInputsOf(record: SurveillanceVisibility): string {
  const { lastThumbnailAt: _thumbnail, lastOwnerHeartbeat: _heartbeat, lastUpdate: _update, ...inputs } = record;
  return JSON.stringify(inputs);
}
