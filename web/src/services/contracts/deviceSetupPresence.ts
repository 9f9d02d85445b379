// The device-setup client's part in a class: while this client is in a room the client stops and the device reports
// its presence "IN_CLASS"; leaving gives the device back to the client. The device-setup area installs the real
// port; until then nothing happens. Single page thread.

export interface DeviceSetupPresencePort {
  enterClass(): void;
  leaveClass(): void;
}

let installed: DeviceSetupPresencePort | null = null;

export const deviceSetupPresence: DeviceSetupPresencePort = {
  enterClass: () => installed?.enterClass(),
  leaveClass: () => installed?.leaveClass(),
};

/** The device-setup area hands in its port; returns the function that takes it back. */
export function installDeviceSetupPresence(port: DeviceSetupPresencePort): () => void {
  installed = port;
  return () => {
    if (installed === port) installed = null;
  };
}
