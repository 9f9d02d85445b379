// `TouchControlService`: locks and releases the student machine's keyboard, mouse and touch input through the
// native input blocker, and shows its notices. Single page thread.
import { orvelGlobal } from '../../orvel/shell';
import { invoke as shellInvoke } from '../bridge/invoke';
import { isOrvel as inShell } from '../bridge/platform';
import type { LocaleTexts } from '../bridge/orvelApi';

export const DEFAULT_INPUT_BLOCKER_TEXTS: Required<LocaleTexts> = {
  touchBlocking: '터치 차단 중',
  keyboardBlocking: '키보드 차단 중',
  touchKeyboardBlocking: '터치/키보드 차단 중',
  focusBlocking: 'AI Focus 적용 중',
  touchFocusBlocking: '터치 제한/AI Focus 적용 중',
  keyboardFocusBlocking: '키보드 제한/AI Focus 적용 중',
  touchKeyboardFocusBlocking: '터치/키보드 제한/AI Focus 적용 중',
  aiFocusLabel: 'AI Focus',
};
const CONTROL_APPLIED_TEXT = '입력 제어가 적용되었습니다';
const CONTROL_RELEASED_TEXT = '입력 제어가 해제되었습니다';
export const EMERGENCY_DISABLE_EVENT = 'input-blocker-emergency-disable';

export interface TouchControlTexts extends LocaleTexts {
  controlApplied?: string;
  controlReleased?: string;
}

export interface TouchControlOptions {
  blockTouch?: boolean;
  blockMouse?: boolean;
  blockKeyboard?: boolean;
  focusMode?: boolean;
  lockScreen?: boolean;
  localeTexts?: TouchControlTexts;
}

export interface TouchControlDeps {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  isOrvel(): boolean;
  listen(event: string, handler: () => void): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}

export function createTouchControlService(deps: TouchControlDeps) {
  let blocked = false;
  let currentOptions: (Required<Omit<TouchControlOptions, 'localeTexts'>> & { localeTexts: TouchControlTexts }) | null =
    null;

  const forget = () => {
    blocked = false;
    currentOptions = null;
  };

  // Notices and the focus indicator are decoration: their failures are only warned.
  const decorate = (command: string, args?: Record<string, unknown>) =>
    void deps.invoke(command, args).catch((error) => deps.warn(`[TouchControlService] ${command} failed:`, error));

  // The native side never sends it, but a shell that does finds the page's state released.
  deps.listen(EMERGENCY_DISABLE_EVENT, forget);

  return {
    async enableBlock(options: TouchControlOptions): Promise<void> {
      if (!deps.isOrvel()) throw new Error('Touch control not supported on web');
      const lockScreen = options.lockScreen ?? false;
      const next = {
        blockTouch: lockScreen || !!options.blockTouch,
        blockMouse: lockScreen || !!options.blockMouse,
        blockKeyboard: lockScreen || !!options.blockKeyboard,
        focusMode: options.focusMode ?? false,
        lockScreen,
        localeTexts: options.localeTexts ?? { ...DEFAULT_INPUT_BLOCKER_TEXTS },
      };
      try {
        await deps.invoke('input_blocker_enable', { ...next });
      } catch (error) {
        deps.error('[TouchControlService] Orvel enableBlock failed:', error);
        throw error;
      }
      decorate('input_blocker_show_notice', { message: next.localeTexts.controlApplied ?? CONTROL_APPLIED_TEXT });
      blocked = true;
      currentOptions = next;
    },

    async disableBlock(): Promise<void> {
      let nativeBlocked: boolean | null;
      try {
        nativeBlocked = (await deps.invoke('input_blocker_is_blocked')) === true;
      } catch {
        nativeBlocked = null;
      }
      if (!(nativeBlocked ?? blocked)) {
        forget();
        return;
      }
      const texts = currentOptions?.localeTexts;
      await deps.invoke('input_blocker_disable');
      if (nativeBlocked === true) {
        decorate('input_blocker_show_notice', { message: texts?.controlReleased ?? CONTROL_RELEASED_TEXT });
      }
      forget();
    },

    isBlocked: (): boolean => blocked,
    getCurrentOptions: () => (currentOptions ? { ...currentOptions } : null),
    showNotice: (message: string): void => decorate('input_blocker_show_notice', { message }),
    showFocusIndicator: (label?: string): void => decorate('input_blocker_show_focus_indicator', { label }),
    hideFocusIndicator: (): void => decorate('input_blocker_hide_focus_indicator'),
  };
}

export type TouchControl = ReturnType<typeof createTouchControlService>;

export const TouchControlService: TouchControl = createTouchControlService({
  invoke: (command, args) => shellInvoke(command, args),
  isOrvel: inShell,
  listen: (event, handler) => {
    try {
      void orvelGlobal()
        ?.event.listen(event, handler)
        .catch(() => undefined);
    } catch {
      // outside the shell there is nothing to listen to
    }
  },
  warn: (...args) => console.warn(...args),
  error: (...args) => console.error(...args),
});
