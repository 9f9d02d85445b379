// A participant's own hand on the in-class screen: its state for the button, and the notices of its failures and of
// the teacher lowering it (the overlay gives those itself in the shell, where it runs alongside); the teacher lowering
// it is also a system notification.
import { useEffect, useSyncExternalStore } from 'react';
import type { LandingDeps } from './landingDeps';

const ERROR_KEYS = {
  server_unsupported: 'handRaise.toast.serverUnsupported',
  rate_limited: 'handRaise.toast.rateLimited',
} as const;

export function useOwnHand(deps: LandingDeps, enabled: boolean, noticesHere: boolean, t: (key: string) => string) {
  const service = deps.studentStatus ?? null;
  const raised = useSyncExternalStore(
    (listener) => service?.subscribe(listener) ?? (() => undefined),
    () => service?.myHand().handRaised ?? false,
  );
  useEffect(() => {
    if (!enabled || !noticesHere || !service) return;
    const offs = [
      service.registerHandRaiseErrorToast((error) => deps.toast('error', t(ERROR_KEYS[error]))),
      service.onLoweredByTeacher(() => deps.toast('info', t('handRaise.toast.loweredByTeacher'))),
    ];
    return () => offs.forEach((off) => off());
  }, [deps, enabled, noticesHere, service, t]);
  // The teacher lowering the hand also reaches a minimized window, whichever view gives the in-app notice.
  useEffect(() => {
    if (!enabled || !service) return;
    return service.onLoweredByTeacher(() =>
      deps.notify('hand_lower', t('monitoring.notifications'), t('handRaise.toast.loweredByTeacher')),
    );
  }, [deps, enabled, service, t]);
  return {
    available: enabled && service !== null,
    raised,
    toggle: () => (raised ? service?.lowerMyHand() : service?.raiseHand()),
  };
}
