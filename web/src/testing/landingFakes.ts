// Test doubles of the in-class screen: a local blocker that records its calls and fails on demand, and a way to
// move the fake clock with the promise chains run in between.
import type { FakeTimers } from './fakeTimers';
import type { TouchControlOptions } from '../services/classroom/touchControlService';
import type { LandingDeps } from '../screens/landing/landingDeps';
import { unbuiltLandingSeams, type LandingSeams, type LocalBlocker } from '../screens/landing/landingSeams';
import type { ShareManagerView, TeacherShareReception } from '../screens/landing/teacherShareSurface';
import { groupFilterSeams } from '../screens/landing/groups/groupFilter';
import type { OwnHand } from '../screens/landing/studentOverlay';

export class FakeBlocker implements LocalBlocker {
  readonly calls: string[] = [];
  readonly enabled: TouchControlOptions[] = [];
  private options: TouchControlOptions | null = null;
  /** How many of the next enables fail, and with what. */
  failEnables = 0;
  failWith: unknown = new Error('enable refused');

  async enableBlock(options: TouchControlOptions): Promise<void> {
    this.calls.push('enable');
    if (this.failEnables > 0) {
      this.failEnables -= 1;
      throw this.failWith;
    }
    this.enabled.push(options);
    const lockScreen = options.lockScreen ?? false;
    this.options = {
      blockTouch: lockScreen || !!options.blockTouch,
      blockMouse: lockScreen || !!options.blockMouse,
      blockKeyboard: lockScreen || !!options.blockKeyboard,
      focusMode: options.focusMode ?? false,
      lockScreen,
      localeTexts: options.localeTexts,
    };
  }

  async disableBlock(): Promise<void> {
    this.calls.push('disable');
    this.options = null;
  }

  getCurrentOptions() {
    return this.options ? { ...this.options } : null;
  }

  isBlocked(): boolean {
    return this.options !== null;
  }

  hideFocusIndicator(): void {
    this.calls.push('hideFocus');
  }
}

export const flushPromises = async (rounds = 10) => {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
};

/** Moves the clock in small steps, letting promise chains run between the timers that fall due. */
export async function advance(timers: FakeTimers, ms: number, step = 10): Promise<void> {
  await flushPromises();
  for (let done = 0; done < ms; done += step) {
    timers.advance(Math.min(step, ms - done));
    await flushPromises();
  }
}

const none = () => () => undefined;

/** A share manager with nothing streaming and no share of its own. */
export const idleShareManager: ShareManagerView = {
  getActiveStreamClientIds: () => [],
  activeStream: () => null,
  subscribe: none,
  clearActiveStreams: () => undefined,
  onShareChange: none,
};

/** A teacher-share reception that never shows anything. */
export const idleReception: TeacherShareReception = {
  queryTeacherSharePublicProjectionIdentitySnapshot: () => null,
  subscribeTeacherSharePublicProjectionIdentity: none,
  queryTeacherShareRenderSourceSnapshotForReceiver: () => null,
  subscribeTeacherShareRenderSourceSnapshotForReceiver: none,
  requestTeacherShareReceiverRecovery: async () => ({
    requested: false,
    coalesced: false,
    reason: 'reception-unavailable',
  }),
};

/** The share, grid and presentation seams with nothing streaming and nothing shown. */
export const idleShareSeams: Omit<LandingSeams, 'blocker' | 'classEndCleanup'> = {
  ...unbuiltLandingSeams,
  ...groupFilterSeams(),
  shareManager: idleShareManager,
  reception: idleReception,
  classPresets: { createPreset: async () => undefined },
};

/** No share of its own, no presentation, no source picker. */
export const idleShareDeps: Pick<LandingDeps, 'useShare' | 'presentation' | 'sourcePicker'> = {
  useShare: () => ({
    isSharing: false,
    isRequesting: false,
    startScreenShare: async () => false,
    stopScreenShare: async () => false,
    freezeScreenShare: async () => false,
    unfreezeScreenShare: async () => false,
  }),
  presentation: { isPresentingStudent: () => false, end: async () => undefined },
  sourcePicker: {
    needed: () => false,
    loader: {
      bridge: { getScreenSources: async () => [], captureSourceThumbnail: async () => null },
      isDesktop: () => true,
      nativeCapture: async () => false,
    },
  },
};

/** An own hand kept in memory for the overlay's tests: never fails, never lowered by the teacher; `history` lists
 * the states it took. */
export function fakeOwnHand(): OwnHand & { history(): boolean[] } {
  let raised = false;
  const taken: boolean[] = [];
  const listeners = new Set<(raised: boolean) => void>();
  const set = (next: boolean) => {
    if (next === raised) return;
    raised = next;
    taken.push(next);
    for (const fn of [...listeners]) fn(next);
  };
  return {
    isRaised: () => raised,
    subscribe: (fn) => {
      listeners.add(fn);
      return () => void listeners.delete(fn);
    },
    raise: () => set(true),
    lower: () => set(false),
    onError: () => () => undefined,
    onLoweredByTeacher: () => () => undefined,
    history: () => [...taken],
  };
}
