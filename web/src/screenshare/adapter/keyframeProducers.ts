// The producers a keyframe request can reach: the teacher's native broadcast and the latest screen-share adapter.
// A chunk of its own, loaded by the first request. Page thread.
import { nativeTeacherBroadcastController } from '../native-broadcast/nativeBroadcastController';
import { getLatestInstance } from './orvelScreenShareAdapter';

export const teacherBroadcastServes = (sessionId: string): boolean =>
  nativeTeacherBroadcastController.isEnabled(sessionId);

export const latestAdapter = getLatestInstance;
