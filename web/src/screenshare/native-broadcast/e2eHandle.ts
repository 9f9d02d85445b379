// What whole-application tests reach of the teacher's native broadcast through the page's test hooks: the session
// handle, the command wrappers, the runtime factory with the real clock, and the teacher-share records it reads.
import { realTimers } from '../../services/http/timers';
import { TeacherShareStateMachine } from '../teacher-share/shareStateMachine';
import { screenShareNativeCommands } from './commands';
import { createTeacherSendRuntime } from './index';
import { nativeRealtimeUplinkController, nativeTeacherBroadcastController } from './nativeBroadcastController';

export const nativeBroadcastE2EHandle = {
  controller: nativeTeacherBroadcastController,
  realtimeUplinkController: nativeRealtimeUplinkController,
  createTeacherSendRuntime,
  commands: screenShareNativeCommands,
  TeacherShareStateMachine,
  realTimers,
};
