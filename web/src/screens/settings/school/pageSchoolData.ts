// The school-data dialogs and the whiteboard section over the page: the "api" client for the school's data, the
// whiteboard device service, and the shell's capture protection of the main window (where the shell has native
// capture) announced on the application event bus.
import { appEventBus } from '../../../services/bridge/appEventBus';
import { apiDelete, apiGet, apiPost, apiPut } from '../../../services/http/api';
import { pageWhiteboardDevices } from '../../../services/whiteboard/pageWhiteboard';
import { readNativeGate } from '../../../screenshare/orvel-webrtc';
import { CAPTURE_PROTECTION_EVENT } from '../../../screenshare/orvel-webrtc/teacher';
import { setDashboardCaptureProtection } from '../../../screenshare/presentation/captureProtection';
import type { SchoolDataDeps, SchoolStatsRow } from './schoolDataDeps';
import type { Restriction, RosterStudent } from './schoolData';
import type { WhiteboardSectionDeps } from './WhiteboardSection';

type Reply<T> = { success?: boolean; data?: T; error?: string };

const dataOf = <T>(reply: Reply<T> | null | undefined, fallback: T): T => {
  if (reply && reply.success === false) throw new Error(reply.error || 'request failed');
  return reply?.data ?? fallback;
};

export const pageSchoolData: SchoolDataDeps = {
  protection: {
    applies: () => readNativeGate(),
    set: (enabled) => setDashboardCaptureProtection(enabled),
    watch: (listener) => {
      const onChange = (detail: unknown) =>
        listener(detail === true || (detail as { enabled?: unknown } | null)?.enabled === true);
      appEventBus.on(CAPTURE_PROTECTION_EVENT, onChange);
      return () => appEventBus.off(CAPTURE_PROTECTION_EVENT, onChange);
    },
  },
  students: async (query) =>
    dataOf(await apiGet<Reply<{ students?: RosterStudent[] }>>('api', '/students', query), {}).students ?? [],
  restrictions: async () => {
    const list = dataOf(await apiGet<Reply<Restriction[]>>('api', '/conflict'), []);
    return Array.isArray(list) ? list : [];
  },
  addRestriction: async (body) => dataOf(await apiPost<Reply<unknown>>('api', '/conflict', body), null),
  setSeverity: async (id, severity) =>
    dataOf(await apiPut<Reply<unknown>>('api', `/conflict/${id}`, { severity }), null),
  deleteRestriction: async (id) => dataOf(await apiDelete<Reply<unknown>>('api', `/conflict/${id}`), null),
  addStudent: async (body) => dataOf(await apiPost<Reply<unknown>>('api', '/students', body), null),
  editStudent: async (id, body) => dataOf(await apiPut<Reply<unknown>>('api', `/students/${id}`, body), null),
  excludeStudent: async (id) => (await apiDelete<Reply<unknown>>('api', `/students/${id}`))?.success !== false,
  saveNote: async (id, which, text) => {
    const saved = dataOf(
      await apiPut<Reply<Record<string, unknown>>>('api', `/students/${id}/notes`, { [which]: text }),
      {} as Record<string, unknown>,
    );
    return typeof saved[which] === 'string' ? (saved[which] as string) : text;
  },
  schoolStats: async () => {
    const rows = dataOf(await apiGet<Reply<SchoolStatsRow[]>>('api', '/dashboard/school-stats'), []);
    return Array.isArray(rows) ? rows : [];
  },
};

export const pageWhiteboardSection: WhiteboardSectionDeps = {
  listDevices: () => pageWhiteboardDevices.listDevices(),
  issueApprovalCode: () => pageWhiteboardDevices.issueApprovalCode(),
  activate: (deviceId, forceTakeover) =>
    pageWhiteboardDevices.activateTeacherSessionForDevice(deviceId, { forceTakeover }),
  revoke: (grantId) => pageWhiteboardDevices.revokeDevice(grantId),
};
