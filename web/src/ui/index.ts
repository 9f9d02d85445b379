// Shared UI: scaling and tokens, the page style, the brand record, alerts, toasts, the connection banner and the
// navigation service.
export {
  BREAKPOINTS,
  hairline,
  isLargeScreen,
  isTablet,
  scaleFont,
  scaleSize,
  setScreenSource,
  setUiScale,
  shadowBorder,
  windowSize,
  withAlpha,
  type ScreenSource,
} from '../theme/scaling';
export { borderRadius, designTokens, elevation, spacing, typography, zIndex } from '../theme/tokens';
export { brand, getAppName } from './brand';
export { GLOBAL_STYLE_ID, installGlobalStyles, markShellBody } from './globalStyles';
export { appAlert, type AlertButton, type AlertState } from './appAlert';
export { AlertHost } from './AlertHost';
export {
  createToastStore,
  randomUuid,
  toastStore,
  type Toast,
  type ToastType,
} from '../services/notifications/toastStore';
export { ToastHost } from './notifications';
export { useNotification } from '../hooks/useNotification';
export { ConnectionBanner } from './ConnectionBanner';
export { bannerOffset } from './bannerOffset';
export {
  NavigationService,
  createNavigationService,
  type NavigationState,
  type NavigatorRef,
} from './navigationService';
