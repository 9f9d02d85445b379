// A student's report to the classroom service that its path with the teacher failed.
import type { PathFailureReporter } from '../evidence/pathFailureReporter';
import type { OrvelHost } from './collaborators';

type Reporter = Pick<OrvelHost, 'isTeacher' | 'signaling' | 'roomId' | 'clientId'>;

// Only a student reports, and only a path with a teacher; the reporter gates and de-duplicates. Never rejects.
export function reportFailedPath(
  host: Reporter,
  reporter: PathFailureReporter,
  participantId: string,
  peerKey: string,
): Promise<boolean> {
  if (host.isTeacher() || !participantId.startsWith('teacher-')) return Promise.resolve(false);
  const receive = peerKey.startsWith('recv-');
  return reporter
    .report(host.signaling(), {
      roomId: host.roomId(),
      clientId: host.clientId(),
      failedUpstreamId: participantId,
      eventCode: receive ? 'STUDENT_TEACHER_PATH_CONNECTION_FAILED' : 'STUDENT_UPLINK_CONNECTION_FAILED',
      lane: receive ? 'teacher_broadcast' : 'student_thumbnail',
      phase: 'ice',
      cause: 'peer_connection_failed',
    })
    .catch(() => false);
}
