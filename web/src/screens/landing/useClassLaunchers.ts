// The host's circle menu and floating bar on the in-class screen, in the shell only.
import { useEffect, useMemo, useState } from 'react';
import type { LandingDeps } from './landingDeps';
import {
  createCircleMenuHook,
  createTeacherFloatingBar,
  type FloatingBarState,
  type SharePanelTab,
} from './classLaunchers';
import { pageMainWindow, pageTools } from './pageLaunchers';

type T = (key: string, ...args: unknown[]) => string;

const LABEL_KEYS: Record<string, string> = {
  menu: 'monitoring.menu',
  browser: 'monitoring.browser',
  pause: 'monitoring.pause',
  resume: 'monitoring.resume',
  share: 'monitoring.share',
  shareLauncher: 'monitoring.shareLauncher',
  stopShare: 'monitoring.stopShare',
  remoteTransfer: 'monitoring.remoteTransfer',
  remoteLaunch: 'monitoring.remoteLaunch',
  sendFile: 'monitoring.sendFile',
  groupSettings: 'monitoring.groupSettings',
  extra: 'monitoring.extra',
  viewRealtime: 'monitoring.viewRealtime',
  stopRealtime: 'monitoring.stopRealtime',
  pickStudent: 'monitoring.pickStudent',
  studentList: 'monitoring.studentList',
  touchControl: 'monitoring.quickbar.touchControl',
  timer: 'monitoring.timer',
  stopwatch: 'monitoring.stopwatch',
  drawing: 'monitoring.drawing',
  restoreApp: 'monitoring.restoreApp',
  floatingBar: 'monitoring.floatingBar',
};

const THEME_KEYS = [
  'cosmicTeal',
  'glassBorder',
  'warmMoonlight',
  'headerMenuActive',
  'cosmicIndigo',
  'spaceDust',
  'stellarDanger',
];

export interface ClassLaunchersInputs {
  deps: LandingDeps;
  enabled: boolean;
  isSharing: boolean;
  /** The own share is paused on its last picture. */
  isFrozen: boolean;
  /** The monitoring area shows every student live. */
  isRealtimeMode: boolean;
  canSaveClassPreset: boolean;
  students: number;
  pressShare(): unknown;
  /** The screen's share panel on a tab. */
  openSharePanel(tab: SharePanelTab): void;
  /** The in-class browser; absent only on a screen built without one. */
  openBrowser?(): void;
  /** Pauses the own share on its last picture, or resumes it. */
  togglePause(): void;
  /** Saves the class's students as a class preset. */
  saveClassPreset(): void;
  /** The screen's class tools: the student picker and list. */
  openClassTool(tool: 'studentPicker' | 'studentList'): void;
  /** The screen's group dialog. */
  openGroupSettings(): void;
  /** The host's touch control, as the screen's quick controls toggle it. */
  toggleTouchControl(): void;
  /** Realtime video of every student in the monitoring area, on or off. */
  toggleRealtimeMode(): void;
  colors: Record<string, string>;
  t: T;
}

// The tools' windows come and go outside React: their visibility is read on every change.
function useToolVisibility(): { timer: boolean; stopwatch: boolean } {
  const read = () => ({
    timer: pageTools.timer()?.isOpen() === true,
    stopwatch: pageTools.stopwatch()?.isOpen() === true,
  });
  const [visible, setVisible] = useState(read);
  useEffect(() => {
    const update = () => setVisible(read());
    const offs = [
      pageTools.timer()?.addVisibilityListener(update),
      pageTools.stopwatch()?.addVisibilityListener(update),
    ];
    return () => offs.forEach((off) => off?.());
  }, []);
  return visible;
}

/** Where a floating-bar press leads once the bar restored the main window (the tools run in place before that). */
export function floatingBarAction(action: string, inputs: ClassLaunchersInputs, log: Pick<Console, 'warn'>): void {
  if (action === 'screenShare') void inputs.pressShare();
  else if (action === 'pause') inputs.togglePause();
  else if (action === 'touchControl') inputs.toggleTouchControl();
  else if (action === 'realtimeMode') inputs.toggleRealtimeMode();
  else if (action === 'shareLauncher' || action === 'remoteLaunch') inputs.openSharePanel('app');
  else if (action === 'fileTransfer') inputs.openSharePanel('file');
  else if (action === 'browser') {
    if (inputs.openBrowser) inputs.openBrowser();
    else log.warn('[QuickBar] No in-app browser on this screen');
  } else if (action === 'saveClassPreset') inputs.saveClassPreset();
  else if (action === 'studentPicker' || action === 'studentList') inputs.openClassTool(action);
  else if (action === 'groupSettings') inputs.openGroupSettings();
  else log.warn('[QuickBar] Unknown floating-bar action:', action);
}

export function useClassLaunchers(inputs: ClassLaunchersInputs): { toggleCircleMenu(): Promise<void> } {
  const { deps, enabled, isSharing, students, colors, t } = inputs;
  const tools = useToolVisibility();
  const labels = useMemo(() => Object.fromEntries(Object.entries(LABEL_KEYS).map(([k, key]) => [k, t(key)])), [t]);
  const theme = useMemo(
    () => Object.fromEntries(THEME_KEYS.map((k) => [k, colors[k]]).filter(([, v]) => !!v)),
    [colors],
  );
  const state: FloatingBarState = {
    isScreenSharing: isSharing,
    isFrozen: inputs.isFrozen,
    hasStudents: students > 0,
    isRealtimeMode: inputs.isRealtimeMode,
    canSaveClassPreset: inputs.canSaveClassPreset,
    isTimerVisible: tools.timer,
    isStopwatchVisible: tools.stopwatch,
    isDrawingVisible: pageTools.isDrawingVisible(),
    labels,
    theme,
  };
  const [latest] = useState(() => ({ current: { inputs, state } }));
  latest.current = { inputs, state };

  const [circle] = useState(() =>
    createCircleMenuHook({
      menu: pageTools.circleMenu,
      timer: pageTools.timer,
      stopwatch: pageTools.stopwatch,
      drawing: pageTools.drawing,
      openSharePanel: (tab) => latest.current.inputs.openSharePanel(tab),
      isTeacher: () => deps.auth().teacherSignedIn,
      toast: (type, message) => deps.toast(type, message),
      alert: (title, message) => deps.dialogs.alert(title, message),
      t: (key, ...args) => latest.current.inputs.t(key, ...args),
      log: deps.log,
    }),
  );
  const [bar] = useState(() =>
    createTeacherFloatingBar({
      bar: pageTools.floatingBar,
      main: pageMainWindow,
      timers: deps.timers,
      state: () => latest.current.state,
      timer: pageTools.timer,
      stopwatch: pageTools.stopwatch,
      drawing: pageTools.drawing,
      hasStudents: () => latest.current.inputs.students > 0,
      act: (action) => floatingBarAction(action, latest.current.inputs, deps.log),
      toast: (type, message) => deps.toast(type, message),
      log: deps.log,
    }),
  );

  useEffect(() => {
    if (!enabled) return;
    const stopMenu = circle.start();
    bar.start();
    return () => {
      stopMenu();
      bar.stop();
    };
  }, [enabled, circle, bar]);

  const stateKey = JSON.stringify(state);
  useEffect(() => {
    if (enabled) bar.stateChanged();
  }, [enabled, bar, stateKey]);

  return { toggleCircleMenu: () => circle.toggle() };
}
