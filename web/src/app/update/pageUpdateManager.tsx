// The page's update manager: wraps the application content with the update dialog, driven by the page's update
// service. `initialize` hands the root's error handler (its toast) to the service.
import { useEffect, useSyncExternalStore, type ReactNode } from 'react';
import { realTimers, type Timers } from '../../services/http/timers';
import { pageUpdateService, type UpdateService } from '../../services/updater/orvelUpdater';
import type { UpdateManager } from '../../ui/appServices/defaults';
import { UpdateController } from './updateController';
import { UpdateDialog } from './UpdateDialog';

export function createUpdateManager(service: UpdateService, timers: Timers): UpdateManager {
  const controller = new UpdateController(service, timers);
  function Manager({ children }: { children?: ReactNode }) {
    const state = useSyncExternalStore(controller.subscribe, controller.state);
    useEffect(() => controller.start(), []);
    return (
      <>
        {children}
        <UpdateDialog
          state={state}
          onInstall={() => controller.installNow()}
          onLater={() => controller.later()}
          onSkip={() => controller.skipVersion()}
        />
      </>
    );
  }
  return {
    UpdateManager: Manager,
    initialize: async (onError) => service.onError(onError),
  };
}

export function pageUpdateManager(): UpdateManager {
  return createUpdateManager(pageUpdateService(), realTimers);
}
