// The host's groups on the in-class screen: the group dialog (opened from the header or the floating bar), the
// header's group menu, and the grid's group filter that follows that menu.
import { useEffect, useState } from 'react';
import type { AlertButton } from '../../../ui/appAlert';
import type { GroupEnv } from '../share/groupState';
import { ALL_STUDENTS, type GroupFilter } from './groupFilter';
import { groupStudentOf } from './groupRules';
import { createGroupSettings } from './groupSettings';
import { GroupSettingsDialog, type RoomGroups } from './GroupSettingsDialog';

type T = (key: string, ...args: unknown[]) => string;

/** The service calls of the group dialog (the `api` client) and its randomness. */
export interface GroupService {
  get(path: string): Promise<unknown>;
  post(path: string, body: unknown): Promise<unknown>;
  random(): number;
}

interface RoomSchoolSource {
  getRoomState(): { schoolCode?: unknown; schoolBindingSynced?: unknown };
  subscribeToRoomState(listener: (state: { schoolCode?: unknown; schoolBindingSynced?: unknown }) => void): () => void;
}

export interface LandingGroupsInputs {
  enabled: boolean;
  service: GroupService | undefined;
  roomService: RoomSchoolSource | null;
  clients: Record<string, Record<string, unknown>> | undefined;
  studentIds: readonly string[];
  groups: RoomGroups;
  env: GroupEnv;
  alert(title: string, message: string, buttons?: AlertButton[]): void;
  /** The grid's filter, written on every render. */
  writeFilter(filter: GroupFilter): void;
  colors: Record<string, string>;
  log: Pick<Console, 'warn'>;
  t: T;
}

const unavailable = () => Promise.reject(new Error('group service unavailable'));

export function useLandingGroups(inputs: LandingGroupsInputs) {
  const { enabled, roomService, groups, t, colors } = inputs;
  const [latest] = useState(() => ({ current: inputs }));
  latest.current = inputs;
  const [settings] = useState(() =>
    createGroupSettings({
      get: (path) => latest.current.service?.get(path) ?? unavailable(),
      post: (path, body) => latest.current.service?.post(path, body) ?? unavailable(),
      alert: (title, message, buttons) => latest.current.alert(title, message, buttons),
      random: () => latest.current.service?.random() ?? Math.random(),
      log: inputs.log,
    }),
  );
  const [open, setOpen] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [chosen, setChosen] = useState('all');

  useEffect(() => {
    if (!enabled) return;
    settings.start();
    if (!roomService) return;
    const follow = (state: { schoolCode?: unknown; schoolBindingSynced?: unknown }) =>
      settings.classSchool.update(state.schoolCode, state.schoolBindingSynced);
    follow(roomService.getRoomState());
    return roomService.subscribeToRoomState(follow);
  }, [enabled, roomService, settings]);

  // A group that is gone shows everyone again.
  const menu = groups.menu;
  const current = menu.find((entry) => entry.id === chosen) ?? menu[0];
  const filter = enabled && current && current.id !== 'all' ? current.id : 'all';
  inputs.writeFilter(filter === 'all' ? ALL_STUDENTS : { filter, members: groups.membersOf(filter) });

  const students = inputs.studentIds.map((id) => groupStudentOf(id, inputs.clients?.[id]));
  const label = (entry: (typeof menu)[number]) =>
    entry.id === 'all' ? t('monitoring.allStudents') : `${entry.name} (${entry.count})`;

  const headerControls = enabled ? (
    <>
      <button
        type="button"
        data-testid="landing-group-settings"
        disabled={inputs.studentIds.length === 0}
        onClick={() => setOpen(true)}
      >
        {t('monitoring.groupSettings')}
      </button>
      <span style={{ position: 'relative' }}>
        <button
          type="button"
          data-testid="landing-group-menu"
          data-filter={filter}
          title={t('monitoring.selectGroup')}
          onClick={() => setMenuOpen((was) => !was)}
        >
          {filter === 'all' || !current ? t('monitoring.selectGroup') : current.name}
        </button>
        {menuOpen && (
          <div
            role="menu"
            data-testid="landing-group-menu-list"
            style={{
              position: 'absolute',
              top: '100%',
              right: 0,
              zIndex: 10,
              display: 'flex',
              flexDirection: 'column',
              background: colors.surface,
              border: `1px solid ${colors.border}`,
              borderRadius: 8,
              padding: 4,
              minWidth: 160,
            }}
          >
            {menu.map((entry) => (
              <button
                key={entry.id}
                type="button"
                role="menuitemradio"
                aria-checked={entry.id === filter}
                data-testid={`landing-group-menu-${entry.type}`}
                data-group-id={entry.id}
                data-name={entry.id === 'all' ? t('monitoring.allStudents') : entry.name}
                onClick={() => {
                  setChosen(entry.id);
                  setMenuOpen(false);
                }}
                style={{ textAlign: 'left', color: entry.color ?? colors.text }}
              >
                {label(entry)}
              </button>
            ))}
          </div>
        )}
      </span>
    </>
  ) : null;

  const dialog = enabled ? (
    <GroupSettingsDialog
      open={open}
      onClose={() => setOpen(false)}
      students={students}
      groups={groups}
      settings={settings}
      env={inputs.env}
      alert={inputs.alert}
      t={t}
    />
  ) : null;

  return { openDialog: () => setOpen(true), headerControls, dialog };
}
