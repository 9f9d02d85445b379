// The host's background class tools: the raised-hand notices and the roster registration of joined students.
import { useEffect, useState } from 'react';
import type { StudentDeviceStatus } from '../../../services/studentStatus/statusReports';
import { createHandRaiseNotifier, type HandRaiseNotifierDeps } from './handRaiseNotifier';
import type { Profile } from './pickerModel';
import { createRosterRegistration, type RosterDeps } from './rosterRegistration';

/** Renders nothing; toasts and notifies each newly raised hand while `isHost`. */
export function useHandRaiseNotifier(opts: {
  isHost: boolean;
  clients: Record<string, Profile> | undefined;
  /** The statuses of the other clients; a new map whenever one changed. */
  statuses: Map<string, StudentDeviceStatus>;
  deps: HandRaiseNotifierDeps;
  requestSystemPermission?: boolean;
  requestPermission?(): void;
}) {
  const { isHost, clients, statuses, deps, requestSystemPermission = true, requestPermission } = opts;
  const [latestDeps] = useState(() => ({ current: deps }));
  const [notifier] = useState(() =>
    createHandRaiseNotifier({
      toast: (type, message) => latestDeps.current.toast(type, message),
      notify: (channel, title, message) => latestDeps.current.notify(channel, title, message),
      t: (key, ...args) => latestDeps.current.t(key, ...args),
    }),
  );
  latestDeps.current = deps;
  useEffect(() => {
    if (isHost && requestSystemPermission) requestPermission?.();
  }, [isHost, requestSystemPermission, requestPermission]);
  useEffect(() => {
    if (!isHost) return;
    notifier.update(clients, (id) => statuses.get(id)?.handRaised === true);
  }, [isHost, statuses, clients, notifier]);
}

/** Registers the joined students of the host's room in the school's roster. */
export function useRosterRegistration(opts: {
  enabled: boolean;
  roomId: number | null;
  clients: Record<string, Profile> | undefined;
  deps: RosterDeps | undefined;
}) {
  const { enabled, roomId, clients, deps } = opts;
  const [registration] = useState(() => (deps ? createRosterRegistration(deps) : null));
  useEffect(() => {
    if (enabled && registration) void registration.update(roomId, clients);
  }, [enabled, registration, roomId, clients]);
}
