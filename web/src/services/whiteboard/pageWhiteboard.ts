// The page's whiteboard device service over the page's "license" and "api" clients, its storage and device id; it
// answers sign-in's question for a valid whiteboard session, and whole-application tests reach it through
// `window.__tovantaE2E` (enrolment and validation, as a whiteboard's own screens would ask).
import { registerWhiteboardDeviceSessions } from '../contracts/deviceChecks';
import { registerE2EHooks } from '../e2e/e2eHooks';
import { pageInstances } from '../http/instances';
import { getDeviceId } from '../storage/deviceId';
import { StorageHelper } from '../storage/storageHelper';
import { WHITEBOARD_SESSION_KEY, WhiteboardDeviceService, type WhiteboardSession } from './whiteboardDeviceService';

export const pageWhiteboardDevices = new WhiteboardDeviceService({
  license: { request: (config) => pageInstances().license.request(config) },
  api: { request: (config) => pageInstances().api.request(config) },
  storage: StorageHelper,
  deviceId: getDeviceId,
  now: () => Date.now(),
});

const text = (value: unknown) => (typeof value === 'string' ? value : value == null ? '' : String(value));

/** The whiteboard's sign-in identity from its session: what sign-in takes as the whiteboard's profile. */
export function whiteboardIdentityOf(session: WhiteboardSession) {
  const { grant, school } = session;
  return {
    schoolName: text(school.name ?? school.schoolName),
    displayName: text(grant.displayName) || text(school.name),
    schoolId: (school.id as string | number | undefined) ?? '',
    schoolNeisCode: school.neisSchoolCode,
    deviceId: grant.deviceId,
  };
}

registerWhiteboardDeviceSessions({
  validSession: async () => {
    const session = await pageWhiteboardDevices.loadValidSession();
    return session ? whiteboardIdentityOf(session) : null;
  },
});

registerE2EHooks({
  whiteboardDevices: {
    enroll: (code: string, displayName: string) => pageWhiteboardDevices.enroll(code, displayName),
    loadValidSession: () => pageWhiteboardDevices.loadValidSession(),
    storedSession: () => StorageHelper.getItem(WHITEBOARD_SESSION_KEY),
  },
});

/**
 * The class screens' view of the teacher session on a whiteboard: a refusal rejects with its status as the error's
 * code ("conflict", "device_not_found", ...).
 */
export const pageWhiteboardTeacherSession = {
  async activateTeacherSession(
    deviceId: string,
    accessToken: string | null,
    options: { forceTakeover: boolean },
  ): Promise<void> {
    const { status } = await pageWhiteboardDevices.activateTeacherSessionForDevice(deviceId, options, accessToken);
    if (status !== 'activated') throw Object.assign(new Error(status), { code: status });
  },
  async endTeacherSession(deviceId: string): Promise<void> {
    const { status } = await pageWhiteboardDevices.endTeacherSessionForDevice(deviceId);
    if (status !== 'ended' && status !== 'inactive') throw Object.assign(new Error(status), { code: status });
  },
};
