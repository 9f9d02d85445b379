import { renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { expect, it, vi } from 'vitest';
import { StudentStatusScope } from '../../providers/StudentStatusProvider';
import type { StudentStatusService } from '../../services/studentStatus/studentStatusService';
import type { LandingDeps } from './landingDeps';
import { useOwnHand } from './useOwnHand';

it.each([
  ['the screen gives the notices', true, [['info', 'handRaise.toast.loweredByTeacher']]],
  // In the shell the overlay toasts by itself; the system notification still comes from the screen.
  ['the overlay gives the notices', false, []],
])('the teacher lowering the hand is a system notification when %s', (_name, noticesHere, toasts) => {
  const lowered = new Set<() => void>();
  const status = {
    subscribe: () => () => undefined,
    getVersion: () => 0,
    myHand: () => ({ handRaised: false }),
    registerHandRaiseErrorToast: () => () => undefined,
    onLoweredByTeacher: (fn: () => void) => (lowered.add(fn), () => void lowered.delete(fn)),
  };
  const deps = { studentStatus: status, toast: vi.fn(), notify: vi.fn() } as unknown as LandingDeps;
  const wrapper = ({ children }: { children: ReactNode }) => (
    <StudentStatusScope service={status as unknown as StudentStatusService}>{children}</StudentStatusScope>
  );
  const { unmount } = renderHook(() => useOwnHand(deps, true, noticesHere, (key) => key), { wrapper });
  lowered.forEach((fn) => fn());
  expect(deps.notify).toHaveBeenCalledWith(
    'hand_lower',
    'monitoring.notifications',
    'handRaise.toast.loweredByTeacher',
  );
  expect(vi.mocked(deps.toast).mock.calls).toEqual(toasts);
  unmount();
  expect(lowered.size).toBe(0);
});
