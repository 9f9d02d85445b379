// A student's report to the classroom service that its path with the teacher failed.
import type { OrvelHost } from './collaborators';
import type { OrvelWebRTCDeps } from './serviceDeps';

const TAG = '[OrvelWebRTCService]';

// The classroom service's message for a student's report of a failed path.
export const PATH_FAILURE_REPORT_MSG_TYPE = 75;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

type Reporter = Pick<OrvelHost, 'isTeacher' | 'signaling' | 'roomId' | 'clientId'>;

// Only a student reports, and only a path with a teacher; fire and forget.
export function reportFailedPath(
  host: Reporter,
  log: OrvelWebRTCDeps['log'],
  participantId: string,
  peerKey: string,
): void {
  const signaling = host.signaling();
  if (host.isTeacher() || !participantId.startsWith('teacher-') || !signaling) return;
  const receive = peerKey.startsWith('recv-');
  const roomId = host.roomId();
  const body = {
    roomId,
    sessionId: `session_${roomId}`,
    failedUpstreamId: participantId,
    clientId: host.clientId(),
    eventCode: receive ? 'STUDENT_TEACHER_PATH_CONNECTION_FAILED' : 'STUDENT_UPLINK_CONNECTION_FAILED',
    lane: receive ? 'teacher_broadcast' : 'student_thumbnail',
    phase: 'ice',
    cause: 'peer_connection_failed',
  };
  signaling
    .sendRequestAsync(PATH_FAILURE_REPORT_MSG_TYPE, body)
    .catch((error) => log.warn(`${TAG} Path failure report not answered`, errorText(error)));
}
