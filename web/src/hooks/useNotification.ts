// Toasts for screens and hooks: the page's toast store with its show and hide calls, and the toasts it holds now.
import { useMemo, useSyncExternalStore } from 'react';
import { DEFAULT_TOAST_MS, toastStore, type ToastStore, type ToastType } from '../services/notifications/toastStore';

export function useNotification(store: ToastStore = toastStore) {
  const toasts = useSyncExternalStore(store.subscribe, store.getToasts);
  return useMemo(() => {
    const showNotification = (type: ToastType, message: string, duration = DEFAULT_TOAST_MS) =>
      store.show(type, message, duration);
    return {
      toasts,
      showNotification,
      showToast: showNotification,
      hideNotification: store.hide,
      hideToast: store.hide,
      showSuccess: (message: string, duration?: number) => showNotification('success', message, duration),
      showError: (message: string, duration?: number) => showNotification('error', message, duration),
      showInfo: (message: string, duration?: number) => showNotification('info', message, duration),
      showWarning: (message: string, duration?: number) => showNotification('warning', message, duration),
    };
  }, [store, toasts]);
}
