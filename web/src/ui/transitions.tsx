// The loading overlay between screens and at start-up: "simple" (a plain overlay), "cosmic" (the animated loading
// screen, or the in-app loading video with the "figma" palette) and "video-splash" (the splash video). While a
// video splash shows, only another video splash replaces it. The videos hold their first frame when the user asked
// for reduced motion. Page thread only; timers injected.
import { createContext, useContext, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { useLocale } from '../providers/LocaleProvider';
import { realTimers, type Timers } from '../services/http/timers';
import { prefersReducedMotion } from './motion';
import { useHalvTheme } from '../providers/ThemeProvider';
import { isLargeScreen, isTablet, scaleFont, scaleSize } from '../theme/scaling';

export type TransitionKind = 'simple' | 'cosmic' | 'video-splash';
const COSMIC_MIN_VISIBLE_MS = 250;
const FADE_OUT_MS = 600;
const LOADING_VIDEOS = { splash: '/in-app-loading.mp4', 'in-app': '/in-app-loading.mp4' } as const;

export interface TransitionState {
  visible: boolean;
  kind: TransitionKind;
  loadingMessage: string;
  subMessage: string;
  currentTarget: string | null;
  isTransitioning: boolean;
  fading: boolean;
}

const hiddenState: TransitionState = {
  visible: false,
  kind: 'simple',
  loadingMessage: '',
  subMessage: '',
  currentTarget: null,
  isTransitioning: false,
  fading: false,
};

export function createTransitionController(timers: Timers = realTimers) {
  let state = hiddenState;
  let shownAt = 0;
  let fadeTimer: unknown = null;
  const listeners = new Set<() => void>();
  const publish = (next: Partial<TransitionState>) => {
    state = { ...state, ...next };
    for (const listener of [...listeners]) listener();
  };
  const cancelFade = () => {
    if (fadeTimer !== null) timers.clearTimeout(fadeTimer);
    fadeTimer = null;
  };
  const splashShowing = () => state.visible && state.kind === 'video-splash';

  function showLoading(message = '', subMessage = '', kind: TransitionKind = 'simple'): boolean {
    if (splashShowing() && kind !== 'video-splash') return false;
    cancelFade();
    shownAt = timers.now();
    publish({ visible: true, fading: false, kind, loadingMessage: message, subMessage });
    return true;
  }

  function hideLoading(): void {
    if (!state.visible) return;
    const fadeOut = () => {
      cancelFade();
      publish({ fading: true });
      fadeTimer = timers.setTimeout(() => {
        fadeTimer = null;
        publish({ visible: false, fading: false });
      }, FADE_OUT_MS);
    };
    const waited = timers.now() - shownAt;
    if (state.kind === 'cosmic' && waited < COSMIC_MIN_VISIBLE_MS) {
      cancelFade();
      fadeTimer = timers.setTimeout(fadeOut, COSMIC_MIN_VISIBLE_MS - waited);
      return;
    }
    fadeOut();
  }

  const endTransition = () => {
    publish({ isTransitioning: false, currentTarget: null });
    hideLoading();
  };

  return {
    getState: () => state,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    showLoading,
    hideLoading,
    startTransition(target: string, message = '', subMessage = '', kind: TransitionKind = 'simple'): void {
      publish({ isTransitioning: true, currentTarget: target });
      showLoading(message, subMessage, kind);
    },
    endTransition,
    signalNavigationReady: endTransition,
    endVideoSplash(): void {
      if (splashShowing()) hideLoading();
    },
    setLoadingMessage(message: string, subMessage?: string): void {
      publish({ loadingMessage: message, subMessage: subMessage ?? state.subMessage });
    },
  };
}

export type TransitionController = ReturnType<typeof createTransitionController>;

const TransitionContext = createContext<TransitionController | null>(null);

export function TransitionProvider({
  children,
  controller,
}: {
  children?: ReactNode;
  controller?: TransitionController;
}) {
  const [value] = useState(() => controller ?? createTransitionController());
  return (
    <TransitionContext.Provider value={value}>
      {children}
      <LoadingOverlay />
    </TransitionContext.Provider>
  );
}

export function useTransition(): TransitionController & TransitionState {
  const controller = useContext(TransitionContext);
  if (!controller) throw new Error('useTransition must be used inside TransitionProvider');
  const state = useTransitionState(controller);
  return useMemo(() => ({ ...controller, ...state }), [controller, state]);
}

export function useTransitionController(): TransitionController {
  const controller = useContext(TransitionContext);
  if (!controller) throw new Error('useTransition must be used inside TransitionProvider');
  return controller;
}

// The controller's state as of now. Screens show the overlay from their own mount effects, which run before the
// overlay's: reading the state at subscription, not only on later changes, keeps those calls from being missed.
function useTransitionState(controller: TransitionController): TransitionState {
  return useSyncExternalStore(controller.subscribe, controller.getState);
}

// Inside the provider: it reads the state the way screens do.
function LoadingOverlay() {
  const state = useTransition();
  const theme = useHalvTheme();
  const { t } = useLocale();
  if (!state.visible) return null;
  const video =
    state.kind === 'video-splash'
      ? LOADING_VIDEOS.splash
      : state.kind === 'cosmic' && theme.paletteId === 'figma'
        ? LOADING_VIDEOS['in-app']
        : null;
  return (
    <div
      data-testid="loading-overlay"
      data-kind={state.kind}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 9000,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 8,
        background: theme.colors.background,
        color: theme.colors.text,
        opacity: state.fading ? 0 : 1,
        transition: `opacity ${FADE_OUT_MS}ms ease`,
      }}
    >
      {video ? <LoadingVideo src={video} /> : state.kind === 'cosmic' ? <CosmicOrbits /> : null}
      <div data-testid="loading-message" style={{ fontSize: scaleFont(20), fontWeight: 600, position: 'relative' }}>
        {state.loadingMessage ? t(state.loadingMessage) : ''}
      </div>
      <div data-testid="loading-sub-message" style={{ fontSize: scaleFont(14), opacity: 0.8, position: 'relative' }}>
        {state.subMessage ? t(state.subMessage) : ''}
      </div>
    </div>
  );
}

function LoadingVideo({ src }: { src: string }) {
  const [failed, setFailed] = useState(false);
  const ref = useRef<HTMLVideoElement>(null);
  if (failed) return <CosmicOrbits />;
  return (
    <video
      ref={ref}
      src={src}
      autoPlay={!prefersReducedMotion()}
      muted
      loop
      playsInline
      style={{ position: 'absolute', inset: 0, width: '100%', height: '100%', objectFit: 'cover' }}
      onError={() => {
        console.warn('[VideoLoadingScreen] video load failed, falling back');
        setFailed(true);
      }}
    />
  );
}

// Three orbits turning once every 20, 30 and 40 s around a progress loop of 2 s, a little smaller on windows below
// a large screen's size; the page zoom already carries the user's interface scale.
function CosmicOrbits() {
  const fit = (size: number) =>
    Math.round(
      scaleSize(size, { ignoreUiScale: true, maxSize: size }) * (isLargeScreen() ? 1 : isTablet() ? 0.9 : 0.8),
    );
  const orbit = (size: number, seconds: number) => (
    <div
      key={seconds}
      style={{
        position: 'absolute',
        width: fit(size),
        height: fit(size),
        borderRadius: '50%',
        border: '1px solid rgba(148, 163, 184, 0.35)',
        animation: `tovanta-orbit ${seconds}s linear infinite`,
      }}
    />
  );
  return (
    <div
      data-testid="cosmic-loading"
      style={{
        position: 'relative',
        width: fit(160),
        height: fit(160),
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      <style>
        {'@keyframes tovanta-orbit { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }'}
      </style>
      {orbit(160, 40)}
      {orbit(120, 30)}
      {orbit(80, 20)}
      <div
        style={{
          width: 28,
          height: 28,
          borderRadius: '50%',
          border: '3px solid rgba(148,163,184,0.3)',
          borderTopColor: '#94a3b8',
          animation: 'tovanta-orbit 2s linear infinite',
        }}
      />
    </div>
  );
}
