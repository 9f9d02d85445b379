// The group dialog of a running class (host): two tabs, teams and tags. Students are placed by dragging a chip onto a
// group (a selected chip brings the whole selection) or by placing the selection; team moves pass the school's
// restrictions first. The team tab also assigns the unassigned students automatically.
import { useEffect, useState } from 'react';
import { DialogFrame } from '../../../ui/DialogFrame';
import { useHalvTheme } from '../../../providers/ThemeProvider';
import type { AlertButton } from '../../../ui/appAlert';
import type { GroupEnv, GroupState } from '../share/groupState';
import type { useGroupState } from '../share/useGroupState';
import { AUTO_TEXTS, type AutoMode } from './autoAssign';
import { StudentChip, GroupCard } from './GroupCards';
import { assignAll, createTag, emptyGroup, orderedTags, orderedTeams, setTeamCount, TEAM_COUNT_MAX } from './groupOps';
import { shownName, type GroupStudent } from './groupRules';
import type { GroupSettings } from './groupSettings';
import { useStudentDrag } from './useStudentDrag';

type T = (key: string, ...args: unknown[]) => string;
export type RoomGroups = ReturnType<typeof useGroupState>;

export const GROUP_DIALOG_TEXTS = {
  emptyTitle: '전체 멤버 해제',
  emptyMessage: (name: string) => `"${name}"에서 모든 멤버를 해제하시겠습니까?`,
  release: '해제',
} as const;

export interface GroupSettingsDialogProps {
  open: boolean;
  onClose(): void;
  students: GroupStudent[];
  groups: RoomGroups;
  settings: GroupSettings;
  env: GroupEnv;
  alert(title: string, message: string, buttons?: AlertButton[]): void;
  t: T;
}

const unassignedIn = (state: GroupState, students: readonly GroupStudent[]) =>
  students.filter((s) => !state.teams.some((team) => team.id === state.teamAssignments[s.id]));

export function GroupSettingsDialog(props: GroupSettingsDialogProps) {
  const { open, settings } = props;
  useEffect(() => {
    if (open) void settings.loadRestrictions();
  }, [open, settings]);
  return open ? <GroupSettingsBody {...props} /> : null;
}

function GroupSettingsBody({ onClose, students, groups, settings, env, alert, t }: GroupSettingsDialogProps) {
  const { colors } = useHalvTheme();
  const [tab, setTab] = useState<'team' | 'tag'>('team');
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [mode, setMode] = useState<AutoMode>('all');
  const [running, setRunning] = useState(false);
  const [tagName, setTagName] = useState('');
  const state = groups.state;
  const teams = orderedTeams(state);
  const tags = orderedTags(state);
  const byId = new Map(students.map((s) => [s.id, s]));
  const unassigned = unassignedIn(state, students);
  const membersOf = (groupId: string) =>
    students.filter((s) => state.teamAssignments[s.id] === groupId || state.tagAssignments[s.id]?.includes(groupId));

  // A dragged chip that is part of the selection brings the whole selection along.
  const movedWith = (studentId: string) => (selected.has(studentId) ? [...selected] : [studentId]);
  const place = (ids: readonly string[], groupId: string, clearSelection: boolean) => {
    const commit = () => {
      groups.apply((s) =>
        assignAll(
          s,
          ids.map((id) => [id, groupId] as const),
        ),
      );
      if (clearSelection) setSelected(new Set());
    };
    if (!teams.some((team) => team.id === groupId)) return commit();
    const moved = ids.map((id) => byId.get(id)).filter((s): s is GroupStudent => !!s);
    settings.moveToTeam(
      moved,
      membersOf(groupId).filter((s) => !ids.includes(s.id)),
      commit,
    );
  };
  const drag = useStudentDrag({
    tap: (id) =>
      setSelected((current) => {
        const next = new Set(current);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
    drop: (id, groupId) => place(movedWith(id), groupId, selected.has(id)),
  });

  const chip = (s: GroupStudent, testId: string, onRemove?: () => void, removeLabel?: string) => (
    <StudentChip
      key={s.id}
      student={s}
      selected={selected.has(s.id)}
      testId={testId}
      onPointerDown={drag.start(s.id)}
      onRemove={onRemove}
      removeLabel={removeLabel}
      colors={colors}
    />
  );

  const runAuto = async () => {
    setRunning(true);
    try {
      const placements = await settings.autoAssign(
        mode,
        teams.map((team) => team.id),
        unassigned,
      );
      if (placements.length > 0) groups.apply((s) => assignAll(s, placements));
    } finally {
      setRunning(false);
    }
  };

  const askEmpty = (groupId: string, name: string) =>
    alert(GROUP_DIALOG_TEXTS.emptyTitle, GROUP_DIALOG_TEXTS.emptyMessage(name), [
      { text: t('common.cancel'), style: 'cancel' },
      {
        text: GROUP_DIALOG_TEXTS.release,
        style: 'destructive',
        onPress: () => groups.apply((s) => emptyGroup(s, groupId)),
      },
    ]);

  const pool = tab === 'team' ? unassigned : students;
  const dragged = drag.ghost ? byId.get(drag.ghost.studentId) : undefined;
  const ghostName = dragged ? shownName(dragged) : '';
  const tabButton = (which: 'team' | 'tag', label: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={tab === which}
      data-testid={`group-tab-${which}`}
      onClick={() => setTab(which)}
      style={{
        fontWeight: tab === which ? 700 : 400,
        borderBottom: tab === which ? `2px solid ${colors.primary}` : 'none',
      }}
    >
      {label}
    </button>
  );

  return (
    <DialogFrame
      label={t('monitoring.groupSettings')}
      testId="group-settings"
      onBackdrop={onClose}
      cardStyle={{ width: 900, maxWidth: '96vw', maxHeight: '90vh', overflow: 'auto' }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <h2 style={{ margin: 0, flex: 1, fontSize: 20 }}>{t('monitoring.groupSettings')}</h2>
        <button type="button" data-testid="group-settings-close" aria-label={t('common.close')} onClick={onClose}>
          ×
        </button>
      </div>
      <div role="tablist" style={{ display: 'flex', gap: 8 }}>
        {tabButton('team', t('monitoring.teamDistribution'))}
        {tabButton('tag', t('monitoring.tagDistribution'))}
      </div>
      <section data-testid="group-pool" style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
        <strong>{tab === 'team' ? t('monitoring.unassigned') : t('monitoring.allStudents')}</strong>
        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
          {pool.map((s) => chip(s, `group-student-${s.id}`))}
        </div>
      </section>
      {tab === 'team' ? (
        <>
          <div style={{ display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap' }}>
            <span>{t('monitoring.teamCount')}</span>
            <button
              type="button"
              data-testid="group-team-count-minus"
              aria-label={t('common.remove')}
              disabled={teams.length <= 1}
              onClick={() => groups.apply((s) => setTeamCount(s, env, s.teams.length - 1))}
            >
              −
            </button>
            <span data-testid="group-team-count">{teams.length}</span>
            <button
              type="button"
              data-testid="group-team-count-plus"
              aria-label={t('common.add')}
              disabled={teams.length >= TEAM_COUNT_MAX}
              onClick={() => groups.apply((s) => setTeamCount(s, env, s.teams.length + 1))}
            >
              +
            </button>
            <span style={{ flex: 1 }} />
            <button type="button" data-testid="group-auto" disabled={running} onClick={() => void runAuto()}>
              {running ? AUTO_TEXTS.running : AUTO_TEXTS.button}
            </button>
          </div>
          <div role="radiogroup" style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
            {(['none', 'strict', 'all'] as const).map((m) => (
              <label key={m} title={AUTO_TEXTS.modes[m].hint} style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
                <input
                  type="radio"
                  name="group-auto-mode"
                  data-testid={`group-auto-mode-${m}`}
                  checked={mode === m}
                  onChange={() => setMode(m)}
                />
                <span>{AUTO_TEXTS.modes[m].label}</span>
                <small style={{ color: colors.textSecondary }}>{AUTO_TEXTS.modes[m].hint}</small>
              </label>
            ))}
          </div>
          <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(200px, 1fr))', gap: 10 }}>
            {teams.map((team, index) => {
              const members = membersOf(team.id);
              return (
                <GroupCard
                  key={team.id}
                  group={team}
                  testId={`group-team-${index + 1}`}
                  count={members.length}
                  emptyText={t('monitoring.emptyTeam')}
                  colors={colors}
                  onRename={(name) => groups.renameGroup(team.id, name)}
                  onRecolor={(color) => groups.recolorGroup(team.id, color)}
                  actions={
                    <>
                      <button
                        type="button"
                        data-testid={`group-team-${index + 1}-assign`}
                        disabled={selected.size === 0}
                        onClick={() => place([...selected], team.id, true)}
                      >
                        {t('monitoring.assignToTeam')}
                      </button>
                      <button
                        type="button"
                        data-testid={`group-team-${index + 1}-empty`}
                        disabled={members.length === 0}
                        onClick={() => askEmpty(team.id, team.name)}
                      >
                        {GROUP_DIALOG_TEXTS.emptyTitle}
                      </button>
                    </>
                  }
                >
                  {members.map((s) =>
                    chip(
                      s,
                      `group-member-${s.id}`,
                      () => groups.unassign(s.id, team.id),
                      t('monitoring.removeFromTeam'),
                    ),
                  )}
                </GroupCard>
              );
            })}
          </div>
        </>
      ) : (
        <>
          <form
            style={{ display: 'flex', gap: 8 }}
            onSubmit={(event) => {
              event.preventDefault();
              const name = tagName.trim();
              if (!name) return;
              groups.apply((s) => createTag(s, env, name));
              setTagName('');
            }}
          >
            <input
              data-testid="group-tag-name"
              placeholder={t('monitoring.enterTagName')}
              value={tagName}
              onChange={(event) => setTagName(event.target.value)}
              style={{ flex: 1 }}
            />
            <button type="submit" data-testid="group-tag-create" disabled={!tagName.trim()}>
              {t('monitoring.addNewTag')}
            </button>
          </form>
          <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(200px, 1fr))', gap: 10 }}>
            {tags.map((tag, index) => {
              const members = membersOf(tag.id);
              return (
                <GroupCard
                  key={tag.id}
                  group={tag}
                  testId={`group-tag-${index + 1}`}
                  count={members.length}
                  emptyText={t('monitoring.emptyTag')}
                  colors={colors}
                  onRename={(name) => groups.renameGroup(tag.id, name)}
                  onRecolor={(color) => groups.recolorGroup(tag.id, color)}
                  actions={
                    <>
                      <button
                        type="button"
                        data-testid={`group-tag-${index + 1}-assign`}
                        disabled={selected.size === 0}
                        onClick={() => place([...selected], tag.id, true)}
                      >
                        {t('monitoring.addTag')}
                      </button>
                      <button
                        type="button"
                        data-testid={`group-tag-${index + 1}-empty`}
                        disabled={members.length === 0}
                        onClick={() => groups.apply((s) => emptyGroup(s, tag.id))}
                      >
                        {GROUP_DIALOG_TEXTS.emptyTitle}
                      </button>
                      <button
                        type="button"
                        data-testid={`group-tag-${index + 1}-delete`}
                        onClick={() => groups.deleteGroup(tag.id)}
                      >
                        {t('monitoring.deleteTag')}
                      </button>
                    </>
                  }
                >
                  {members.map((s) =>
                    chip(s, `group-tag-member-${s.id}`, () => groups.unassign(s.id, tag.id), t('monitoring.removeTag')),
                  )}
                </GroupCard>
              );
            })}
          </div>
        </>
      )}
      {drag.ghost && (
        <span
          data-testid="group-drag-ghost"
          style={{
            position: 'fixed',
            left: drag.ghost.x + 8,
            top: drag.ghost.y + 8,
            pointerEvents: 'none',
            padding: '4px 10px',
            borderRadius: 14,
            background: colors.primary,
            color: '#fff',
          }}
        >
          {ghostName}
          {selected.has(drag.ghost.studentId) && selected.size > 1 ? ` +${selected.size - 1}` : ''}
        </span>
      )}
    </DialogFrame>
  );
}
