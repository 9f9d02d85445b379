// What the waiting room reaches outside itself, in one record so tests hand in fakes, and the entries that other
// areas fill in (class binding; the whiteboard device's teacher session; the room's default focus mode
// from the page's room owner);
// the admission source of the room comes from the page's admission memory. The page's record takes the room and class services from the registry.
import { pageRoomOwner } from '../../services/room/pageRoomOwner';
import { cleanupAfterRoomExit } from '../../services/cleanup/pageCleanup';
import { appExitClassLeave } from '../../services/classroom/appExitClassLeave';
import { getAuthController } from '../../providers/AuthProvider';
import { AuthMode, type Profile } from '../../services/auth/provider/profiles';
import { realTimers, type Timers } from '../../services/http/timers';
import { ServiceManager } from '../../services/registry/serviceManager';
import type { ClassService } from '../../services/room/classService';
import { admissionMemory } from '../../services/room/admissionSource';
import type { RoomService } from '../../services/room/roomService';
import type { RoomState } from '../../services/room/roomState';
import { appAlert, type AlertButton, type AlertCheckbox } from '../../ui/appAlert';
import { NavigationService } from '../../ui/navigationService';
import { toastStore, type ToastType } from '../../services/notifications/toastStore';
import { ClassBindingService } from '../../services/classBinding';
import { pageWhiteboardTeacherSession } from '../../services/whiteboard/pageWhiteboard';
import { SpecialRoomService } from '../../services/specialRoom';
import { fetchTestSchoolClassInfo, type SelectedSchool } from '../auth';
import { pageAuthHttp } from '../auth/schoolInfoHttp';
import { loadSchoolClasses, searchSchools } from '../auth/schools';
import type { ClassBindingServices, TargetStudent } from './classBinding';
import { createBindClassDialog } from './binding/BindClassDialog';

interface WaitingRoomPort {
  getRoomState(): RoomState;
  subscribe(listener: (state: RoomState) => void): () => void;
  leaveRoom(): Promise<void>;
  beginHostExpelExit?(roomId: number): void;
  bindClass(
    roomId: number,
    schoolCode: string,
    targetClasses: string[],
    targetStudents?: TargetStudent[],
    targetGroupNames?: string[],
  ): Promise<unknown>;
  unbindClass(roomId: number): Promise<unknown>;
  sendMessage(msgType: number, body: unknown): boolean;
}

interface WaitingClassPort {
  startClass(roomId: number, startedBy: string): boolean;
  onClassStarted(callback: (record: unknown) => void): () => void;
  onClassEnded(callback: (record: Record<string, unknown>) => void): () => void;
  prepareTeacherHandoff(roomId: number, whiteboardClientId?: string): Promise<boolean>;
  claimTeacherHandoff(roomId: number): Promise<boolean>;
  endTeacherHandoff(roomId: number): Promise<boolean>;
}

/** The teacher's session on a whiteboard device; a refusal names why ("conflict", "device_not_found", ...). */
interface WhiteboardTeacherSession {
  activateTeacherSession(
    deviceId: string,
    accessToken: string | null,
    options: { forceTakeover: boolean },
  ): Promise<void>;
  endTeacherSession(deviceId: string): Promise<void>;
}

export interface WaitingRoomSeams {
  classBinding: ClassBindingServices;
  whiteboard: WhiteboardTeacherSession;
  /** Focus mode on for every student of the room, once per room. */
  applyRoomDefaultFocusMode(roomId: number): Promise<boolean>;
  /** Whether this room was entered by auto-connect (from the class selection's admission memory). */
  isAutoConnectAdmission(roomCode: string | null): boolean;
}

export interface WaitingRoomDeps {
  timers: Timers;
  room(): WaitingRoomPort | null;
  classService(): WaitingClassPort | null;
  /** Calls back whenever the registry makes new room and class services (a new connection). */
  onServicesChanged(listener: () => void): () => void;
  signedIn(): { isTeacher: boolean; profile: Profile };
  freshAccessToken(): Promise<string | null>;
  /** The host's school: by name through the school search when exactly one matches, else by id as a test school. */
  resolveSchool(name: string, schoolId: string): Promise<SelectedSchool | null>;
  registerExpelStep(step: () => Promise<unknown>): () => void;
  toast(type: ToastType, message: string): void;
  alert(title: string, message: string, buttons: AlertButton[], checkbox?: AlertCheckbox): void;
  confirm(title: string, message: string): Promise<boolean>;
  resetTo(route: string, params?: unknown): void;
  currentRoute(): string | undefined;
  log: Pick<Console, 'warn' | 'error'>;
}

async function testSchoolWithClasses(schoolId: string): Promise<SelectedSchool> {
  const { school, year, info } = await fetchTestSchoolClassInfo(pageAuthHttp, schoolId);
  return { ...school, AY: year, classInfo: info, class_info: info };
}

const pageBindDialog = createBindClassDialog({
  service: ClassBindingService,
  lookup: {
    searchSchools: (name) => searchSchools(pageAuthHttp, name),
    loadSchoolClasses: async (office, code) => (await loadSchoolClasses(pageAuthHttp, office, code)).classInfo,
    fetchTestSchool: testSchoolWithClasses,
  },
  specialRoomTargets: (school) =>
    SpecialRoomService.getTargets({ officeCode: school.ATPT_OFCDC_SC_CODE, schoolCode: school.SD_SCHUL_CODE }),
  timers: realTimers,
  log: console,
});

// The page's class binding: the service's favourites, presets and custom groups, the teacher's special rooms and
// the bind dialog over them.
export const defaultWaitingRoomSeams: WaitingRoomSeams = {
  classBinding: {
    loadFavourites: () => ClassBindingService.loadFavourites(),
    deleteFavourite: (id) => ClassBindingService.deleteFavourite(id),
    loadPresets: () => ClassBindingService.loadPresets(),
    deletePreset: (id) => ClassBindingService.deletePreset(id),
    loadCustomGroups: (schoolCode) => ClassBindingService.loadCustomGroups(schoolCode),
    createCustomGroup: (group) => ClassBindingService.createCustomGroup(group),
    loadSpecialRoomTargets: () => SpecialRoomService.getTargets(),
    BindClassDialog: pageBindDialog,
  },
  whiteboard: pageWhiteboardTeacherSession,
  applyRoomDefaultFocusMode: async (roomId) => (await pageRoomOwner()?.applyFocusMode(roomId)) ?? false,
  isAutoConnectAdmission: (roomCode) => admissionMemory.isAutoConnect(roomCode),
};

const registry = () => ServiceManager.getInstance();

function pageRoom(): WaitingRoomPort | null {
  const room = registry().getService<RoomService>('room');
  if (!room) return null;
  return {
    getRoomState: () => room.getRoomState(),
    subscribe: (listener) => room.subscribeToRoomState(listener),
    leaveRoom: async () => {
      const owner = pageRoomOwner();
      if (owner) return owner.leaveRoom();
      try {
        await room.leaveRoom();
      } finally {
        void cleanupAfterRoomExit('user_leave');
      }
    },
    beginHostExpelExit: (roomId) => room.beginHostExpelExit(roomId),
    bindClass: (roomId, schoolCode, classes, students = [], groups = []) =>
      room.bindClass(roomId, schoolCode, classes, students, groups),
    unbindClass: (roomId) => room.unbindClass(roomId),
    sendMessage: (msgType, body) => room.getTransport().sendMessage(msgType, body),
  };
}

async function resolvePageSchool(name: string, schoolId: string): Promise<SelectedSchool | null> {
  if (name.trim()) {
    try {
      const hits = await searchSchools(pageAuthHttp, name);
      if (hits.length === 1) {
        const school = hits[0];
        const classes = await loadSchoolClasses(pageAuthHttp, school.ATPT_OFCDC_SC_CODE, school.SD_SCHUL_CODE);
        return { ...school, AY: classes.year, classInfo: classes.classInfo };
      }
    } catch (error) {
      console.warn('[WaitingRoom] School search failed:', error);
    }
  }
  if (!schoolId) return null;
  return testSchoolWithClasses(schoolId);
}

export function pageWaitingRoomDeps(): WaitingRoomDeps {
  return {
    timers: realTimers,
    room: pageRoom,
    classService: () => registry().getService<ClassService>('class') as WaitingClassPort | null,
    onServicesChanged: (listener) => registry().subscribeSocketInstance(() => listener()),
    signedIn: () => {
      const state = getAuthController().getState();
      return { isTeacher: state.authMode === AuthMode.Teacher && !!state.token?.accessToken, profile: state.profile };
    },
    freshAccessToken: async () => (await getAuthController().ensureFreshAuthToken()).accessToken ?? null,
    resolveSchool: resolvePageSchool,
    registerExpelStep: (step) => appExitClassLeave.registerExpelStep(step),
    toast: (type, message) => void toastStore.show(type, message),
    alert: (title, message, buttons, checkbox) => appAlert.alert(title, message, buttons, checkbox ? { checkbox } : {}),
    confirm: (title, message) => appAlert.confirm(title, message),
    resetTo: (route, params) => NavigationService.reset({ index: 0, routes: [{ name: route, params }] }),
    currentRoute: () => NavigationService.getCurrentRoute()?.name,
    log: console,
  };
}
