// A student's share start: the screen becomes native JPEG thumbnails in a thumbnail session of the screen-share
// adapter, and the uplink to the canonical teacher (found now, or polled for) carries them. With the native
// thumbnail path on, the student shares no browser stream. The start resolves true whether or not a teacher was
// found. Page thread.
import { MonitoringConfig } from '../evidence';
import type { Timers } from '../../services/http/timers';
import type { StudentThumbnailProfile, SurveillanceUplink, ThumbnailAdapter } from './laterParts';

const TAG = '[OrvelWebRTCService]';

// What the desktop shell's native thumbnail capture is asked for.
const { width, height, fps, quality } = MonitoringConfig.NATIVE_STUDENT_THUMBNAIL;
export const STUDENT_THUMBNAIL_PROFILE: StudentThumbnailProfile = { width, height, fps, quality };
export const TEACHER_POLL_INTERVAL_MS = 500;
export const TEACHER_POLL_ATTEMPTS = 10;

export interface StudentUplinkStartHost {
  timers: Timers;
  adapter: ThumbnailAdapter;
  uplink: SurveillanceUplink;
  // The native thumbnail switch and the native gate, as evaluated at initialisation.
  nativeThumbnails(): boolean;
  clientId(): string;
  // The id the service socket is authenticated as; a different one replaces the service's own.
  transportClientId(): string | null;
  correctClientId(clientId: string): void;
  teacherId(): string | null;
  // Tells the teacher that the uplink towards its receive context failed to start.
  reportStartFailure?(teacherId: string, detail: string): void;
  markSharing(captureMode: 'wgc' | 'browser'): void;
  // Whether the start still belongs to the current share (a stop or a new start ends a teacher poll).
  current(generation: number): boolean;
  log: Pick<Console, 'info' | 'warn' | 'error'>;
}

export const thumbnailSessionId = (clientId: string, now: number) => `surveillance_${clientId}_${Math.floor(now)}`;

export async function startStudentUplink(host: StudentUplinkStartHost, generation: number): Promise<boolean> {
  const native = host.nativeThumbnails();
  host.markSharing(native ? 'wgc' : 'browser');

  const transportId = host.transportClientId();
  if (transportId && transportId !== host.clientId()) {
    host.log.warn(`${TAG} Student share start correcting clientId from transport source`, {
      given: host.clientId(),
      transport: transportId,
    });
    host.correctClientId(transportId);
  }
  const clientId = host.clientId();
  const sessionId = thumbnailSessionId(clientId, host.timers.now());
  let started = false;
  try {
    started = await host.adapter.startThumbnails(sessionId, clientId, STUDENT_THUMBNAIL_PROFILE);
  } catch (error) {
    host.log.warn(`${TAG} Thumbnail start threw`, { sessionId, error: String(error) });
  }
  if (!started) host.log.error(`${TAG} Failed to start thumbnail mode`, { sessionId });

  const teacher = host.teacherId();
  if (teacher) {
    if (!started) host.reportStartFailure?.(teacher, 'thumbnail_start_failed');
    host.uplink.start(teacher, { thumbnailsStarted: started });
    return true;
  }
  pollForTeacher(host, generation, started);
  return true;
}

// A student that starts before its teacher is in the room looks again every 500 ms, ten times at most.
function pollForTeacher(host: StudentUplinkStartHost, generation: number, started: boolean): void {
  let attempts = 0;
  const look = () => {
    if (!host.current(generation)) return;
    attempts += 1;
    const teacher = host.teacherId();
    if (teacher) {
      host.uplink.start(teacher, { thumbnailsStarted: started });
      return;
    }
    if (attempts >= TEACHER_POLL_ATTEMPTS) {
      host.log.warn(`${TAG} Teacher not found after`, attempts, 'retries, giving up');
      return;
    }
    host.timers.setTimeout(look, TEACHER_POLL_INTERVAL_MS);
  };
  host.timers.setTimeout(look, TEACHER_POLL_INTERVAL_MS);
}
