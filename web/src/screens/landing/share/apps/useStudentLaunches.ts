// Subscribes a student's page to the teacher's launch requests while it is in a class.
import { useEffect, useRef } from 'react';
import { windowCommands } from '../../../../services/bridge/windowCommands';
import { subscribeAppLauncher, type AppLauncherPort } from '../../tools/classFunctions';
import { answerLaunchRequest, type StudentLaunchDeps } from './studentLaunch';

export interface StudentLauncherSocket extends AppLauncherPort {
  sendLaunchResult(roomId: unknown, appId: unknown, success: boolean, error?: unknown): Promise<void>;
}

const mainWindow: StudentLaunchDeps['window'] = {
  unminimize: () => windowCommands.unminimize(),
  show: () => windowCommands.show(),
  focus: () => windowCommands.focus(),
};

export function useStudentLaunches(
  socket: StudentLauncherSocket | null,
  enabled: boolean,
  parts: Pick<StudentLaunchDeps, 'notify' | 't'> & { hostId: string | null },
): void {
  const latest = useRef(parts);
  latest.current = parts;
  useEffect(() => {
    if (!socket || !enabled) return;
    return subscribeAppLauncher(socket, {
      onLaunchRequested: (data) =>
        void answerLaunchRequest(
          {
            window: mainWindow,
            sendLaunchResult: (...args) => socket.sendLaunchResult(...args),
            notify: (type, message) => latest.current.notify(type, message),
            log: console,
            t: (key) => latest.current.t(key),
            hostId: () => latest.current.hostId,
          },
          data,
        ),
    });
  }, [socket, enabled]);
}
