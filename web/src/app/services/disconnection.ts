// What the root needs of the disconnection handler, and the navigator that it fills for the service side. The
// handler's own area replaces the default; the default only goes back to class selection.
import { NavigationService } from '../../ui/navigationService';

export type DisconnectionReason = 'ROOM_CLOSED';

export interface DisconnectionOptions {
  showNotification: boolean;
  navigateToClassSelection: boolean;
}

export interface DisconnectionHandler {
  handleDisconnection(reason: DisconnectionReason, options: DisconnectionOptions): Promise<unknown>;
}

// The navigation that services (the disconnection handler among them) call once the navigator exists.
export interface AppNavigator {
  navigate(routeName: string, params?: unknown): Promise<boolean>;
  resetTo(routeName: string, params?: unknown): void;
  getCurrentRouteName(): string | undefined;
}

export interface NavigatorPort {
  setNavigator(navigator: AppNavigator | null): void;
  getNavigator(): AppNavigator | null;
}

export function createNavigatorPort(): NavigatorPort {
  let current: AppNavigator | null = null;
  return {
    setNavigator: (navigator) => void (current = navigator),
    getNavigator: () => current,
  };
}

export const pageNavigatorPort = createNavigatorPort();

export const defaultDisconnectionHandler: DisconnectionHandler = {
  async handleDisconnection(_reason, options) {
    if (options.navigateToClassSelection) NavigationService.resetToClassSelection();
  },
};
