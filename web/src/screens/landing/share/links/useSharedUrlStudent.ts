// A participant's shared links while in class: announced as a toast and a "url_share" system notification, opened
// as the link says, and the last ones kept for the notice that opens them again.
import { useEffect, useRef, useState } from 'react';
import type { SharedUrlEntry } from '../../../../services/featureSockets/shareUrlSocket';
import type { LinkSignIn } from '../../../../browser/core/linkSignIn';
import type { Timers } from '../../../../services/http/timers';
import type { OpenPlan } from './linkRules';
import { reopenFromNotice, startStudentLinks, type StudentLinkDeps, type StudentLinkSocket } from './studentLinks';

type T = (key: string, values?: Record<string, unknown>) => string;

export interface SharedUrlStudentOptions {
  enabled: boolean;
  roomId: unknown;
  hostId: string | null;
  /** A key that changes when the registry hands out new services (a new socket). */
  socketKey: unknown;
  service(): StudentLinkSocket | null;
  timers: Timers;
  openExternal?(url: string): Promise<void>;
  openInApp?(url: string, name: string, signIn?: LinkSignIn): void;
  toast(type: 'info', message: string): void;
  notify(channel: string, title: string, message: string): void;
  log: Pick<Console, 'warn' | 'error'>;
  t: T;
}

export function useSharedUrlStudent(options: SharedUrlStudentOptions) {
  const latest = useRef(options);
  latest.current = options;
  const [last, setLast] = useState<SharedUrlEntry | null>(null);
  const depsRef = useRef<StudentLinkDeps | null>(null);
  depsRef.current ??= {
    lookup: () => latest.current.service(),
    timers: options.timers,
    roomId: () => latest.current.roomId,
    hostId: () => latest.current.hostId,
    openExternal: (url) =>
      latest.current.openExternal?.(url) ?? Promise.reject(new Error('system browser unavailable')),
    openInApp: (plan: Extract<OpenPlan, { kind: 'inapp' }>) => {
      const open = latest.current.openInApp;
      if (!open) throw new Error('in-app browser unavailable');
      // A link with sign-in settings opens at its sign-in page and signs in there.
      open(plan.signIn?.loginPageUrl ?? plan.url, plan.name, plan.signIn);
    },
    announce: (entry, name, teacher) => {
      const { t, toast, notify } = latest.current;
      const text = t('monitoring.urlShared', { name });
      toast('info', text);
      notify('url_share', teacher, text);
      setLast(entry);
    },
    log: options.log,
  };
  const { enabled, socketKey } = options;
  useEffect(() => {
    if (!enabled) return;
    return startStudentLinks(depsRef.current!);
  }, [enabled, socketKey]);
  return {
    last,
    reopen: () => (last ? reopenFromNotice(depsRef.current!, last) : Promise.resolve()),
    dismiss: () => setLast(null),
  };
}
