// What the in-class screen reaches in neighbouring areas, with the page's own instances as defaults: the local
// input blocker (the touch-control service over the native blocker) and the class-end clean-up of the services.
import { ClassBindingService, type ClassBindingApi } from '../../services/classBinding';
import { ClassCleanupManager } from '../../services/classroom/classCleanupManager';
import {
  TouchControlService,
  type TouchControlOptions,
  type TouchControlTexts,
} from '../../services/classroom/touchControlService';
import {
  idleMonitoringModeSeams,
  pageMonitoringModeSeams,
  type MonitoringModeSeams,
} from './monitoring/monitoringSeams';
import { realTimers } from '../../services/http/timers';
import { idleGridServices, pageGridServices, type GridServices } from './grid/gridServices';
import { GridThumbnailCache } from './grid/thumbnailCache';
import { groupFilterSeams, type GroupFilter } from './groups/groupFilter';
import { pageDispatchReceiveContext, pageShareManager, pageTeacherShareReception } from './pageShareSeams';
import type { CurrentPresentation } from './studentActions';
import { pageCurrentPresentation } from './pagePresentation';
import type { ShareManagerView, TeacherShareReception } from './teacherShareSurface';

export type LocalBlockerTexts = TouchControlTexts;

/** The local input blocker as the student's lock handling uses it. */
export interface LocalBlocker {
  enableBlock(options: TouchControlOptions): Promise<void>;
  disableBlock(): Promise<void>;
  getCurrentOptions(): (Omit<TouchControlOptions, 'localeTexts'> & Record<string, unknown>) | null;
  isBlocked(): boolean;
  hideFocusIndicator(): void;
}

/** The host's focus and touch-control quick controls, as the quick bar shows and presses them. */
export interface QuickControls {
  state(): { focus: boolean; touchControl: boolean };
  subscribe(listener: () => void): () => void;
  toggleFocus(): Promise<unknown>;
  toggleTouchControl(): Promise<unknown>;
}

export interface LandingSeams {
  blocker: LocalBlocker;
  /** The services' clean-up when a class ends; its own limits bound it. */
  classEndCleanup(): Promise<unknown>;
  shareManager: ShareManagerView;
  reception: TeacherShareReception;
  /** The grid's picture cache, fed by the monitoring service. */
  thumbnails: GridThumbnailCache;
  /** What the grid reads and drives: monitoring, thumbnail health, visibility, recovery. */
  gridServices: GridServices;
  /** The teacher receive context for one student. */
  dispatchReceiveContext(studentId: string, reason: string, options: Record<string, unknown>): void;
  /** The grid's group filter: the header's group menu, "all" for every student. */
  groupFilter(): GroupFilter;
  /** The in-class screen sets the filter from its group menu. */
  setGroupFilter(filter: GroupFilter): void;
  currentPresentation(): CurrentPresentation | null;
  quickControls: QuickControls;
  /** Where the circle menu and the floating bar lead beyond the screen's own buttons. */
  /** The teacher's class presets, for saving the class's students. */
  classPresets: Pick<ClassBindingApi, 'createPreset'>;
  /** The monitoring modes' orchestration: one student in full view, the realtime grid, the visibility feed. */
  monitoringModes: MonitoringModeSeams;
}

const INACTIVE_CONTROLS = { focus: false, touchControl: false };

const gridCacheOver = (services: GridServices) =>
  new GridThumbnailCache({ timers: realTimers, monitoring: services.monitoring, log: console });

/**
 * Defaults for screens built without the page (the page's own are in pageLandingSeams): the grid's services and
 * cache, receive contexts, no presentation, and quick controls that are never active (a student has none; the host's
 * are its tiles').
 */
export const unbuiltLandingSeams: Omit<
  LandingSeams,
  'blocker' | 'classEndCleanup' | 'shareManager' | 'reception' | 'classPresets' | 'groupFilter' | 'setGroupFilter'
> = {
  gridServices: idleGridServices,
  thumbnails: gridCacheOver(idleGridServices),
  // The page's own is the WebRTC service's dispatch (pageLandingSeams).
  dispatchReceiveContext: () => undefined,
  currentPresentation: () => null,
  quickControls: {
    state: () => INACTIVE_CONTROLS,
    subscribe: () => () => undefined,
    toggleFocus: async () => undefined,
    toggleTouchControl: async () => undefined,
  },
  // The page's own is the monitoring transitions' focus view (pageLandingSeams).
  monitoringModes: idleMonitoringModeSeams,
};

export const pageLandingSeams = (): LandingSeams => {
  const gridServices = pageGridServices();
  return {
    blocker: TouchControlService,
    classEndCleanup: () => ClassCleanupManager.performClassEndCleanup(),
    ...unbuiltLandingSeams,
    ...groupFilterSeams(),
    gridServices,
    thumbnails: gridCacheOver(gridServices),
    shareManager: pageShareManager(),
    reception: pageTeacherShareReception(),
    classPresets: ClassBindingService,
    dispatchReceiveContext: pageDispatchReceiveContext,
    monitoringModes: pageMonitoringModeSeams(),
    currentPresentation: pageCurrentPresentation,
  };
};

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
