// What sign-in asks of two areas built elsewhere: the whiteboard device service (does this machine hold a valid
// whiteboard session) and the device registration service (must this device be registered before a student signs
// in). Those areas register here; until they do there is no whiteboard session and no
// registration is needed. Single page thread.

interface WhiteboardGrantSession {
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
let registration: DeviceRegistrationCheck | null = null;

export const whiteboardDeviceSessions: WhiteboardDeviceSessions = {
  validSession: () => (whiteboard ? whiteboard.validSession() : Promise.resolve(null)),
};

export const deviceRegistrationCheck: DeviceRegistrationCheck = {
  registrationRequired: (profile) =>
    registration ? registration.registrationRequired(profile) : Promise.resolve(false),
};

export function registerWhiteboardDeviceSessions(source: WhiteboardDeviceSessions): () => void {
  whiteboard = source;
  return () => {
    if (whiteboard === source) whiteboard = null;
  };
}

export function registerDeviceRegistrationCheck(check: DeviceRegistrationCheck): () => void {
  registration = check;
  return () => {
    if (registration === check) registration = null;
  };
}
