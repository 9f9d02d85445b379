// The own hand as the in-class screen and the overlay use it, over the student-status service.
import type { StudentStatusService } from '../../services/studentStatus/studentStatusService';
import type { OwnHand } from './studentOverlay';

/** `history` lists the states the hand took, for the whole-application tests' read-only hook. */
export function ownHandOf(service: StudentStatusService): OwnHand & { history(): boolean[] } {
  const taken: boolean[] = [];
  let last = service.myHand().handRaised;
  service.subscribe(() => {
    const now = service.myHand().handRaised;
    if (now !== last) taken.push(now);
    last = now;
  });
  return {
    history: () => [...taken],
    isRaised: () => service.myHand().handRaised,
    subscribe: (fn) => {
      let last = service.myHand().handRaised;
      return service.subscribe(() => {
        const now = service.myHand().handRaised;
        if (now === last) return;
        last = now;
        fn(now);
      });
    },
    raise: () => service.raiseHand(),
    lower: () => service.lowerMyHand(),
    onError: (fn) => service.registerHandRaiseErrorToast(fn),
    onLoweredByTeacher: (fn) => service.onLoweredByTeacher(fn),
  };
}
