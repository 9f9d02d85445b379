// Test doubles of the in-class screen: a local blocker that records its calls and fails on demand, and a way to
// move the fake clock with the promise chains run in between.
import type { FakeTimers } from '../../testing/fakeTimers';
import type { TouchControlOptions } from '../../services/classroom/touchControlService';
import type { LocalBlocker } from './landingSeams';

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
