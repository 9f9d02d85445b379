// The credential vault of the in-app browser and the PIN lock of its auto-login.
export { BrowserAutoLoginService } from './browserAutoLoginService';
