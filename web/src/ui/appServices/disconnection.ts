// What the root needs of the disconnection handler: a closed room is handed over with its reason and the handler
// shows its notice and goes back to class selection.
import { DisconnectionHandler } from '../../services/registry/disconnectionHandler';
import { DisconnectionReason } from '../../services/registry/disconnectionReasons';

export interface DisconnectionOptions {
  showNotification: boolean;
  navigateToClassSelection: boolean;
}

export interface DisconnectionPort {
  handleDisconnection(reason: typeof DisconnectionReason.ROOM_CLOSED, options: DisconnectionOptions): Promise<unknown>;
}

export const pageDisconnection: DisconnectionPort = {
  handleDisconnection: (reason, options) => DisconnectionHandler.getInstance().handleDisconnection(reason, options),
};
