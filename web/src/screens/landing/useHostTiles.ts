// The host's student tiles: the touch-control store and the students' statuses behind them, the thumbnails, and
// what the quick menu's choices do. Also the all-students focus and touch quick controls over the same store.
import { createElement, useEffect, useRef, useState } from 'react';
import { useStudentStatusActions, useStudentStatusData } from '../../providers/StudentStatusProvider';
import type { RoomTransport } from '../../services/room/roomServiceTypes';
import { nameOf, type GridStudents } from './gridStudents';
import type { LandingDeps } from './landingDeps';
import type { QuickControls } from './landingSeams';
import type { LockOptions } from '../../services/touchControl/touchControlStore';
import { presentedIs, type createStudentActions } from './studentActions';
import { StudentTile } from './tiles/StudentTile';
import { FocusedStudentOverlay } from './tools/FocusedStudentOverlay';
import { isEligibleStudent } from './tools/pickerModel';
import { runTileAction } from './tiles/tileActions';
import { useHostTouchControl } from './useHostTouchControl';
import { presentationErrorKey } from '../../screenshare/presentation/presentationErrors';
import type { GridCell } from './grid/useMonitoringGrid';

export const NO_TOUCH_STUDENTS = '터치 제어를 지원하는 학생 기기가 없습니다.';
export const NO_FOCUS_STUDENTS = '집중 모드를 지원하는 학생 기기가 없습니다.';

export interface TileGroups {
  teams: { id: string; name: string; color: string }[];
  tags: { id: string; name: string; color: string }[];
  teamAssignments: Record<string, string>;
  tagAssignments: Record<string, string[]>;
  assign(studentId: string, groupId: string): void;
  unassign(studentId: string, groupId: string): void;
}

function tileGroups(groups: TileGroups, id: string) {
  const member = (groupId: string) =>
    groups.teamAssignments[id] === groupId || (groups.tagAssignments[id] ?? []).includes(groupId);
  return {
    entries: [...groups.teams, ...groups.tags].map((g) => ({
      id: g.id,
      name: g.name,
      color: g.color,
      member: member(g.id),
    })),
    toggle: (groupId: string) => (member(groupId) ? groups.unassign(id, groupId) : groups.assign(id, groupId)),
  };
}

interface AppLauncher {
  launchApp(roomId: unknown, appId: unknown, targets: unknown, config: unknown): Promise<unknown>;
}

export function useHostTiles(opts: {
  deps: LandingDeps;
  enabled: boolean;
  roomId: number | string | null;
  transport: RoomTransport | null;
  grid: GridStudents;
  actions: ReturnType<typeof createStudentActions>;
  listed: string[];
  colors: Record<string, string | undefined>;
  socketKey: unknown;
  /** The room's teams and tags; the tiles' menus assign and unassign through them. */
  groups?: TileGroups;
  /** Starts (or ends) drawing together on a student's screen; the menu offers it only with this. */
  startDrawing?(studentId: string): void;
  /** The host's selection for actions on several students at once; the tiles carry its ticks. */
  selection?: { isStudentSelected(id: string): boolean; toggleStudent(id: string): void };
  t(key: string, ...args: unknown[]): string;
}) {
  const { deps, enabled, roomId, grid, actions, listed, t } = opts;
  const colors = {
    offAppBorder: opts.colors.offAppBorder ?? '#FF647B',
    focusModeBorder: opts.colors.focusModeBorder ?? '#22C55E',
    lockOverlay: opts.colors.lockOverlay ?? 'rgba(255, 100, 123, 0.85)',
    lockOverlayText: opts.colors.lockOverlayText ?? '#FFFFFF',
  };
  const connected = listed.filter((id) => !grid.placeholders().some((p) => p.clientId === id));
  const store = useHostTouchControl({ deps, enabled, roomId, studentIds: listed, socketKey: opts.socketKey });
  const statuses = useStudentStatusData();
  const statusActions = useStudentStatusActions();
  // The statuses and the hand actions come from the status hooks; a student's hand changing is the service's event.
  const handEvents = deps.studentStatus ?? null;
  // A student's hand going down is told to the host.
  const latestGrid = useRef(grid);
  latestGrid.current = grid;
  useEffect(() => {
    if (!enabled || !handEvents) return;
    // A raised hand is told by the class tools' hand-raise notice.
    return handEvents.onStudentHand((id, raised) => {
      if (raised) return;
      const name = nameOf(id, latestGrid.current.profileOf(id));
      deps.toast('info', t('handRaise.toast.lowered', { name }));
    });
  }, [deps, enabled, handEvents, t]);

  const showPresentationError = (error: unknown) => {
    deps.log.warn('[StudentPresentation] failed:', error);
    deps.toast('error', t(presentationErrorKey(error, (key) => t(key) !== key)));
  };
  const run = (id: string, item: Parameters<typeof runTileAction>[2]) =>
    void runTileAction(
      {
        roomId,
        options: (student) => store.optionsOf(student),
        patch: (room, ids, patch) => store.patchTouchControl(room, ids, patch),
        launchApp: (room, appId, targets) => {
          const launcher = deps.service<AppLauncher>('appLauncher');
          if (!launcher) return Promise.reject(new Error('app launcher unavailable'));
          return launcher.launchApp(room, appId, targets, null);
        },
        hide: (student) => grid.toggleHidden(student),
        remove: (student) => grid.remove(student),
        kick: (student) => void grid.kick(student),
        wake: (room, student) => actions.wake(room, student),
        restart: (room, student) => actions.restart(room, student),
        present: (room, student) =>
          void deps.presentation.start?.(room, student).catch((error: unknown) => showPresentationError(error)),
        endPresentation: () => void deps.presentation.end().catch((error: unknown) => showPresentationError(error)),
        draw: opts.startDrawing,
        toast: deps.toast,
        t,
      },
      id,
      item,
    );

  const lowerHand = (id: string) => statusActions.lowerHand(id);

  // A presentation that starts or ends redraws the tiles (and the grid's filmstrip) around the presented student.
  const [, presentationChanged] = useState(0);
  useEffect(() => deps.presentation.subscribe?.(() => presentationChanged((n) => n + 1)), [deps]);

  const presentation = deps.seams.currentPresentation();
  // In the grid a tile draws the grid's picture, and its stream only while the student is presented.
  const tile = (id: string, disconnected: boolean, name: string, cell?: GridCell) => {
    const cached = deps.seams.thumbnails.get(id)?.thumbnail;
    const active = disconnected ? null : deps.seams.shareManager.activeStream(id);
    const stream = cell && !cell.presenting ? null : active;
    return createElement(StudentTile, {
      key: id,
      clientId: id,
      name,
      disconnected,
      thumbnail: typeof cached === 'string' ? cached : null,
      stream,
      presenting: presentedIs(presentation, id, active?.sessionId),
      size: cell?.size,
      picture: cell?.picture,
      status: statuses.get(id) ?? null,
      options: store.optionsOf(id),
      applied: store.appliedOf(id),
      colors,
      inRoom: roomId !== null,
      canPresent: !!deps.presentation.start,
      canDraw: !!opts.startDrawing,
      now: () => deps.timers.now(),
      setTimeout: (fn, ms) => deps.timers.setTimeout(fn, ms),
      onMenu: (item) => run(id, item),
      onLowerHand: () => lowerHand(id),
      groups: opts.groups ? tileGroups(opts.groups, id) : undefined,
      selection:
        // Browser receivers and whiteboards take no part in actions on several students.
        opts.selection && !disconnected && isEligibleStudent(grid.profileOf(id))
          ? { selected: opts.selection.isStudentSelected(id), toggle: () => opts.selection?.toggleStudent(id) }
          : undefined,
      t,
    });
  };

  // Focus mode or touch blocking for every connected student at once; read through a ref so the controls handed
  // out once (the quick-bar mirror keeps them) always see the current room and students.
  const latest = useRef({ roomId, connected, t });
  latest.current = { roomId, connected, t };
  const [quickControls] = useState<QuickControls>(() => {
    const toggleAll = async (key: 'focusMode' | 'blockTouch') => {
      const { roomId: room, connected: students, t: text } = latest.current;
      if (room === null) return;
      if (students.length === 0) {
        deps.toast('info', key === 'focusMode' ? NO_FOCUS_STUDENTS : NO_TOUCH_STUDENTS);
        return;
      }
      const on = !store.anyHas(students, key);
      const patch = key === 'focusMode' ? { focusMode: on } : { blockTouch: on, blockMouse: on };
      try {
        await store.patchAllTouchControl(room, patch);
      } catch {
        deps.toast('error', text('touchControl.blockFailed'));
      }
    };
    // The flags are cached per store version and student list so repeated reads return the same object.
    let cached = { key: '', value: { focus: false, touchControl: false } };
    return {
      state: () => {
        const students = latest.current.connected;
        const key = `${store.getVersion()}:${students.join('|')}`;
        if (cached.key !== key) {
          cached = {
            key,
            value: { focus: store.anyHas(students, 'focusMode'), touchControl: store.anyHas(students, 'blockTouch') },
          };
        }
        return cached.value;
      },
      subscribe: (listener) => store.subscribe(listener),
      toggleFocus: () => toggleAll('focusMode'),
      toggleTouchControl: () => toggleAll('blockTouch'),
    };
  });
  return {
    tile,
    quickControls,
    optionsOf: (id: string) => store.optionsOf(id),
    focusedOverlay: (id: string) =>
      createElement(FocusedStudentOverlay, {
        clientId: id,
        status: statuses.get(id) ?? null,
        options: store.optionsOf(id),
        colors,
        now: deps.timers.now(),
        t,
      }),
    patch: (room: number | string, ids: string[], patch: Partial<LockOptions>) =>
      store.patchTouchControl(room, ids, patch),
    focusOn: (room: number | string, ids: string[]) => store.patchTouchControl(room, ids, { focusMode: true }),
  };
}
