// A participant's own hand on the in-class screen: its state for the button, and the notices of its failures and of
// the teacher lowering it (the overlay gives those itself in the shell, where it runs alongside); the teacher lowering
// it is also a system notification.
import { useEffect } from 'react';
import { useMyHandRaise, useStudentStatusActions } from '../../providers/StudentStatusProvider';
import type { LandingDeps } from './landingDeps';

const ERROR_KEYS = {
  server_unsupported: 'handRaise.toast.serverUnsupported',
  rate_limited: 'handRaise.toast.rateLimited',
} as const;

export function useOwnHand(deps: LandingDeps, enabled: boolean, noticesHere: boolean, t: (key: string) => string) {
  const raised = useMyHandRaise().handRaised;
  const actions = useStudentStatusActions();
  // The teacher lowering the hand is the service's event; the hooks carry the state and the actions.
  const service = deps.studentStatus ?? null;
  useEffect(() => {
    if (!enabled || !noticesHere) return;
    const offs = [
      actions.registerHandRaiseErrorToast((error) => deps.toast('error', t(ERROR_KEYS[error]))),
      service?.onLoweredByTeacher(() => deps.toast('info', t('handRaise.toast.loweredByTeacher'))),
    ];
    return () => offs.forEach((off) => off?.());
  }, [actions, deps, enabled, noticesHere, service, t]);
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
    toggle: () => (raised ? actions.lowerMyHand() : actions.raiseHand()),
  };
}
