// The auto-connect watcher's two commands: the waiting-room screens configure it, sign-out and mode switches turn it
// off completely.
import { invoke } from '../../bridge/invoke';

export const configureAutoConnectWatcher = (input: unknown) => invoke('orvel_autoconnect_configure', { input });
export const disableAutoConnectWatcher = () => invoke('orvel_autoconnect_disable_completely');
