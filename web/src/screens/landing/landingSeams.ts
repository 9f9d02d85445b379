// What the in-class screen reaches in neighbouring areas, with the page's own instances as defaults: the local
// input blocker (the touch-control service over the native blocker) and the class-end clean-up of the services.
import { ClassCleanupManager } from '../../services/classroom/classCleanupManager';
import { TouchControlService, type TouchControlOptions, type TouchControlTexts } from '../../services/classroom/touchControlService';

export type LocalBlockerTexts = TouchControlTexts;

/** The local input blocker as the student's lock handling uses it. */
export interface LocalBlocker {
  enableBlock(options: TouchControlOptions): Promise<void>;
  disableBlock(): Promise<void>;
  getCurrentOptions(): (Omit<TouchControlOptions, 'localeTexts'> & Record<string, unknown>) | null;
  isBlocked(): boolean;
  hideFocusIndicator(): void;
}

export interface LandingSeams {
  blocker: LocalBlocker;
  /** The services' clean-up when a class ends; its own limits bound it. */
  classEndCleanup(): Promise<unknown>;
}

export const pageLandingSeams = (): LandingSeams => ({
  blocker: TouchControlService,
  classEndCleanup: () => ClassCleanupManager.performClassEndCleanup(),
});

// Texts the blocker's status windows and notices show, from the catalogue; the focus label falls back to the
// product's own name for the mode.
export const BLOCKER_TEXT_KEYS = {
  touchBlocking: 'touchControl.overlay.touchBlocking',
  keyboardBlocking: 'touchControl.overlay.keyboardBlocking',
  touchKeyboardBlocking: 'touchControl.overlay.touchKeyboardBlocking',
  focusBlocking: 'touchControl.overlay.focusBlocking',
  touchFocusBlocking: 'touchControl.overlay.touchFocusBlocking',
  keyboardFocusBlocking: 'touchControl.overlay.keyboardFocusBlocking',
  touchKeyboardFocusBlocking: 'touchControl.overlay.touchKeyboardFocusBlocking',
  controlApplied: 'touchControl.overlay.controlApplied',
  controlReleased: 'touchControl.overlay.controlReleased',
} as const;
export const AI_FOCUS_LABEL_KEY = 'touchControl.title';
export const AI_FOCUS_LABEL_DEFAULT = 'AI Focus';

export function blockerTexts(t: (key: string) => string): LocalBlockerTexts {
  const texts: LocalBlockerTexts = {};
  for (const [field, key] of Object.entries(BLOCKER_TEXT_KEYS)) texts[field as keyof LocalBlockerTexts] = t(key);
  const label = t(AI_FOCUS_LABEL_KEY);
  texts.aiFocusLabel = label && label !== AI_FOCUS_LABEL_KEY ? label : AI_FOCUS_LABEL_DEFAULT;
  return texts;
}
