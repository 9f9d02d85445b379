// The student's realtime native session, wired to the page's native broadcast and capture pipeline, and the
// teacher's realtime runtime. The native-path WebRTC service creates them. Page thread.
import { orvelGlobal } from '../../orvel/shell';
import { invoke } from '../../services/bridge/invoke';
import { realTimers } from '../../services/http/timers';
import { capturePipelineCommands, nativeRealtimeUplinkController } from '../native-broadcast';
import { WgcCaptureProducer } from '../orvel-webrtc/teacher/captureProducer';
import { StudentRealtimeNativeSession, type RealtimeDiagnostic } from './studentRealtimeNativeSession';

export * from './studentRealtimeNativeSession';
export * from './teacherRealtimeRuntime';

export function createPageRealtimeSession(
  report: (event: RealtimeDiagnostic) => void = (event) =>
    console.warn('[StudentRealtimeNativeSession] Diagnostics', event),
): StudentRealtimeNativeSession {
  return new StudentRealtimeNativeSession({
    uplink: nativeRealtimeUplinkController,
    producer: new WgcCaptureProducer({
      invoke: (command, args) => invoke(command, args),
      listen: async (event, handler) => {
        const orvel = orvelGlobal();
        return orvel ? orvel.event.listen(event, (e) => handler(e.payload)) : () => undefined;
      },
    }),
    setBitrate: (sessionId, bitrate) => capturePipelineCommands.setBitrate(sessionId, bitrate),
    timers: realTimers,
    report,
    log: console,
  });
}
