// Binds the quick-bar mirror to the in-class screen: its state from the host flag, the quick controls and the own
// share; its actions through the screen's share button and quick controls.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { emitQuickBarState, listenQuickBarAction, listenQuickBarReady } from '../../services/desktop/quickBarBridge';
import type { LandingDeps, LandingShare } from './landingDeps';
import type { QuickControls } from './landingSeams';
import { createQuickBarMirror, type QuickBarChannel } from './quickBarMirror';

const pageChannel: QuickBarChannel = {
  emitState: emitQuickBarState,
  onReady: listenQuickBarReady,
  onAction: listenQuickBarAction,
};

export interface QuickBarMirrorInputs {
  deps: LandingDeps;
  isHost: boolean;
  share: LandingShare;
  pressShare(): Promise<unknown>;
  t(key: string): string;
  /** The host's quick controls; the seam's when not given. */
  controls?: QuickControls;
}

export function useQuickBarMirror({
  deps,
  isHost,
  share,
  pressShare,
  t,
  controls = deps.seams.quickControls,
}: QuickBarMirrorInputs): void {
  const isFocusActive = useSyncExternalStore(controls.subscribe, () => controls.state().focus);
  const isTouchControlActive = useSyncExternalStore(controls.subscribe, () => controls.state().touchControl);
  const latest = useRef({ isHost, pressShare, t, controls });
  latest.current = { isHost, pressShare, t, controls };

  const [mirror] = useState(() =>
    createQuickBarMirror({
      channel: pageChannel,
      isHost: () => latest.current.isHost,
      focus: () => latest.current.controls.toggleFocus(),
      touchControl: () => latest.current.controls.toggleTouchControl(),
      share: () => latest.current.pressShare(),
      notImplemented: () => deps.toast('info', latest.current.t('monitoring.quickbar.notImplemented')),
      log: deps.log,
    }),
  );

  useEffect(() => {
    mirror.start();
    return () => mirror.dispose();
  }, [mirror]);

  const isPresenting = deps.presentation.isPresentingStudent();
  useEffect(() => {
    mirror.update({
      visible: isHost,
      isFocusActive,
      isTouchControlActive,
      isSharing: share.isSharing,
      isPresenting,
      isShareRequesting: share.isRequesting,
      compact: false,
    });
  }, [mirror, isHost, isFocusActive, isTouchControlActive, share.isSharing, share.isRequesting, isPresenting]);
}
