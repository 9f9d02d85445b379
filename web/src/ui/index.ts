// Shared UI: scaling and tokens, the page style, the brand record, alerts, toasts, the connection banner and the
// navigation service.
export {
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
export { designTokens } from '../theme/tokens';
export { brand, getAppName } from './brand';
export { installGlobalStyles, markShellBody } from './globalStyles';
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
