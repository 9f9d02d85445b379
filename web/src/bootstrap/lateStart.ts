// What the main page sets up once it has sent "app-ready": the in-app browser's tab service, the file-transfer
// plumbing a class needs and the sweep of files a crash left half received. Nothing on the first screen uses them,
// so their modules are neither fetched nor evaluated before the first screen shows.
import { registerPageBrowser } from '../browser/tabs/pageBrowser';
import { SignalingClient } from '../screenshare/signaling';
import { buildIceConfiguration } from '../screenshare/peers/iceConfiguration';
import { installFileTransferPeerSupport } from '../services/fileTransfer/transport';
import { sweepPartialReceiveFiles } from '../services/fileTransfer/receive';
import { createSocketBridge } from '../services/socket/socketFactory';

export function startLateServices(): void {
  // The class clean-up closes its tabs and the quit dialog hides them; until now none could have been opened.
  registerPageBrowser();
  // File bytes go peer to peer on data channels with a signalling client of their own beside the room's.
  installFileTransferPeerSupport({
    createSignaling: (serverUrl, clientId, handlers) =>
      new SignalingClient(serverUrl, clientId, { ...handlers }, createSocketBridge()),
    rtcConfiguration: () => buildIceConfiguration(),
  });
  // A file whose receipt a crash cut short is removed at the next start, not only when the next class begins.
  void sweepPartialReceiveFiles().catch((error) => console.warn('[FileReceiver] Partial file sweep failed:', error));
}
