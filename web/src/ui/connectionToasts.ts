// The connection toasts that services ask for over the page's event bus.
import { appEventBus } from '../services/bridge/appEventBus';
import type { ToastStore, ToastType } from '../services/notifications/toastStore';

const RECONNECTION_TOAST_MS = 4_000;
const CONNECTION_ERROR_TOAST_MS = 5_000;

interface ToastRequest {
  type?: ToastType;
  messageKey?: string;
}

const TOAST_TYPES: readonly string[] = ['success', 'error', 'warning', 'info'];
const typeOf = (value: unknown, fallback: ToastType): ToastType =>
  typeof value === 'string' && TOAST_TYPES.includes(value) ? (value as ToastType) : fallback;

// Returns the function that stops listening.
export function listenForConnectionToasts(store: ToastStore, t: (key: string) => string): () => void {
  const onReconnection = (detail: unknown) => {
    const request = (detail ?? {}) as ToastRequest;
    if (typeof request.messageKey !== 'string') return;
    store.show(typeOf(request.type, 'info'), t(request.messageKey), RECONNECTION_TOAST_MS);
  };
  const onConnectionError = (detail: unknown) => {
    const request = (detail ?? {}) as ToastRequest;
    const key = request.messageKey === 'connection.server_no_response' ? request.messageKey : 'connection.error';
    store.show(typeOf(request.type, 'warning'), t(key), CONNECTION_ERROR_TOAST_MS);
  };
  appEventBus.on('showReconnectionToast', onReconnection);
  appEventBus.on('showConnectionErrorToast', onConnectionError);
  return () => {
    appEventBus.off('showReconnectionToast', onReconnection);
    appEventBus.off('showConnectionErrorToast', onConnectionError);
  };
}
