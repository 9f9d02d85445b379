// What sign-in asks of areas outside it: the whiteboard device service (does this machine hold a valid whiteboard
// session; it registers here, and until it does there is none) and whether this device must be registered before a
// student signs in. No service on this client registers devices ahead of sign-in (the device-setup client enrols on
// its own screens), so that answer is always no. Single page thread.

export interface WhiteboardGrantSession {
  schoolName: string;
  displayName: string;
  schoolId: string | number;
  schoolNeisCode: string;
  deviceId: string;
}

export interface WhiteboardDeviceSessions {
  validSession(): Promise<WhiteboardGrantSession | null>;
}

export interface DeviceRegistrationCheck {
  registrationRequired(profile: Record<string, unknown>): Promise<boolean>;
}

let whiteboard: WhiteboardDeviceSessions | null = null;

export const whiteboardDeviceSessions: WhiteboardDeviceSessions = {
  validSession: () => (whiteboard ? whiteboard.validSession() : Promise.resolve(null)),
};

export const deviceRegistrationCheck: DeviceRegistrationCheck = {
  registrationRequired: () => Promise.resolve(false),
};

export function registerWhiteboardDeviceSessions(source: WhiteboardDeviceSessions): () => void {
  whiteboard = source;
  return () => {
    if (whiteboard === source) whiteboard = null;
  };
}
