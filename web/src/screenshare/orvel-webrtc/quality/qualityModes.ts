// Quality modes as the teacher sends them to a student: the realtime class switches the student to video, the
// surveillance class sets the thumbnail size for the number of students watched.
import { adaptiveThumbnailQualityControl } from '../../monitoring/monitoringService';
import type { ReceiveLevel } from '../../../services/settings/receivePreferences';

// The realtime class (video), the surveillance class (thumbnails) and the strict single view.
export {
  qualityModeAllowsRealtime as isRealtimeClassMode,
  isThumbnailQualityMode as isSurveillanceClassMode,
  isRealtimeSingleView as isStrictRealtimeMode,
} from '../../recovery/rules';
import { countOf } from '../../recovery/rules';

export function normalizeByPreference(mode: string, preference: ReceiveLevel): string {
  const count = countOf(mode);
  return count !== null && count > 1 ? adaptiveThumbnailQualityControl(count, preference) : mode;
}

export interface TeacherModeInputs {
  authoritativeMode: string | null;
  // An authority hold, a transition or a pending epoch is active.
  authorityActive: boolean;
  pendingAuthorityMode: string | null;
  canonicalSurveillanceMode: string | null;
  nativeBroadcastMode: string | null;
  isRealtimeMode: boolean;
  isMonitoring: boolean;
  activeStreamCount: number;
  selected: boolean;
  adaptive(count: number): string;
}

/** The mode the teacher wants now, in the order of its sources. */
export function teacherCurrentMode(read: () => TeacherModeInputs): string {
  let inputs: TeacherModeInputs | null = null;
  try {
    inputs = read();
    if (inputs.authorityActive && inputs.authoritativeMode) return inputs.authoritativeMode;
    if (inputs.pendingAuthorityMode) return inputs.pendingAuthorityMode;
    if (inputs.canonicalSurveillanceMode) return inputs.canonicalSurveillanceMode;
    if (inputs.nativeBroadcastMode) return inputs.nativeBroadcastMode;
    if (inputs.isRealtimeMode) return 'count:1';
    if (inputs.isMonitoring) return inputs.adaptive(inputs.activeStreamCount);
    if (inputs.selected) return 'count:1';
    return inputs.adaptive(inputs.activeStreamCount);
  } catch {
    return inputs ? inputs.adaptive(30) : adaptiveThumbnailQualityControl(30);
  }
}
