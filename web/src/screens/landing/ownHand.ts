// The own hand as the in-class screen and the overlay use it, over the student-status service.
import type { StudentStatusService } from '../../services/studentStatus/studentStatusService';
import type { OwnHand } from './studentOverlay';

export function ownHandOf(service: StudentStatusService): OwnHand {
  return {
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
