// Sign-in and sessions: the token store, the profiles, the controller and its React provider.
export { configureAutoConnectWatcher, disableAutoConnectWatcher } from './autoConnectWatcher';
