// The share panel's student list: search, choose all, choose a team or tag, choose only those whose last share
// failed, and a badge per student telling how the active tab's last share went.
import { useMemo, useState } from 'react';
import type { GroupMenuEntry } from './groupState';
import { useShareSelection } from './ShareSelection';
import { selectionSummary, type ShareStatus } from './shareStatus';

type T = (key: string, values?: Record<string, unknown>) => string;

export const SIDEBAR_TEXTS = {
  all: '전체',
  noStudents: '참여한 학생이 없습니다',
  noMatch: '검색 결과 없음',
  noGroups: '모둠/태그 없음 — 모둠설정에서 추가하세요',
  teams: '조',
  tags: '태그',
} as const;

export function badgeOf(status: ShareStatus | undefined, t: T): string | null {
  switch (status) {
    case 'success':
      return '✓';
    case 'failed':
      return '!';
    case 'pending':
      return t('shareModal.sidebar.status.pending');
    case 'delayed':
      return t('shareModal.sidebar.status.delayed');
    case 'no-response':
      return t('shareModal.sidebar.status.noResponse');
    default:
      return null;
  }
}

export interface ShareSidebarProps {
  groups: { menu: GroupMenuEntry[]; membersOf(groupId: string): string[] };
  t: T;
}

export function ShareSidebar({ groups, t }: ShareSidebarProps) {
  const selection = useShareSelection();
  const { students, selectedIds, studentStatuses, failedStudentIds } = selection;
  const [query, setQuery] = useState('');
  const [menuOpen, setMenuOpen] = useState(false);
  const shown = useMemo(() => {
    const q = query.trim().toLowerCase();
    return q ? students.filter((s) => s.name.toLowerCase().includes(q)) : students;
  }, [students, query]);
  const groupEntries = groups.menu.filter((g) => g.type !== 'all');
  const summary = selectionSummary(
    selectedIds,
    selection.allIds,
    groupEntries.map((g) => ({ name: g.name, members: groups.membersOf(g.id) })),
    failedStudentIds,
  );
  const allChosen = selection.allIds.length > 0 && selection.allIds.every((id) => selectedIds.includes(id));
  const choose = (groupId: string) => {
    selection.setSelectedIds(groups.membersOf(groupId));
    setMenuOpen(false);
  };
  const teams = groupEntries.filter((g) => g.type === 'team');
  const tags = groupEntries.filter((g) => g.type === 'tag');
  const groupButton = (g: GroupMenuEntry) => (
    <button
      key={g.id}
      type="button"
      data-testid={`share-group-${g.id}`}
      onClick={() => choose(g.id)}
      style={{ display: 'flex', gap: 6, alignItems: 'center', textAlign: 'left' }}
    >
      {g.color && <span style={{ width: 10, height: 10, borderRadius: 5, background: g.color }} />}
      <span>{g.name}</span>
      <span>({g.count})</span>
    </button>
  );

  return (
    <aside
      data-testid="share-sidebar"
      style={{ width: 240, display: 'flex', flexDirection: 'column', gap: 8, padding: 12, overflow: 'auto' }}
    >
      <input
        data-testid="share-search"
        value={query}
        placeholder={t('shareModal.sidebar.search')}
        onChange={(event) => setQuery(event.target.value)}
      />
      <label style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
        <input
          type="checkbox"
          data-testid="share-select-all"
          checked={allChosen}
          onChange={() => (allChosen ? selection.deselectAll() : selection.selectAll())}
        />
        <span>{t('shareModal.sidebar.allCount', { count: selection.allIds.length })}</span>
        <span data-testid="share-selected-count">
          {selectedIds.length}
          {t('shareModal.sidebar.selectedSuffix')}
        </span>
      </label>
      <div style={{ position: 'relative' }}>
        <button type="button" data-testid="share-summary" onClick={() => setMenuOpen((open) => !open)}>
          {summary}
        </button>
        {menuOpen && (
          <div
            role="menu"
            data-testid="share-group-menu"
            style={{ display: 'flex', flexDirection: 'column', gap: 4, padding: 6, border: '1px solid #ccc' }}
          >
            <button type="button" data-testid="share-group-all" onClick={() => choose('all')}>
              {SIDEBAR_TEXTS.all}
            </button>
            {groupEntries.length === 0 ? (
              <p data-testid="share-group-empty">{SIDEBAR_TEXTS.noGroups}</p>
            ) : (
              <>
                {teams.length > 0 && <strong>{SIDEBAR_TEXTS.teams}</strong>}
                {teams.map(groupButton)}
                {tags.length > 0 && <strong>{SIDEBAR_TEXTS.tags}</strong>}
                {tags.map(groupButton)}
              </>
            )}
          </div>
        )}
      </div>
      <button
        type="button"
        data-testid="share-failed-only"
        disabled={failedStudentIds.length === 0}
        onClick={() => selection.setSelectedIds(failedStudentIds)}
      >
        {t('shareModal.sidebar.failedOnly', { count: failedStudentIds.length })}
      </button>
      {students.length === 0 ? (
        <p data-testid="share-students-empty">{SIDEBAR_TEXTS.noStudents}</p>
      ) : shown.length === 0 ? (
        <p data-testid="share-students-empty">{SIDEBAR_TEXTS.noMatch}</p>
      ) : (
        <ul style={{ listStyle: 'none', padding: 0, margin: 0, display: 'flex', flexDirection: 'column', gap: 4 }}>
          {shown.map((student) => {
            const badge = badgeOf(studentStatuses[student.id], t);
            return (
              <li key={student.id} style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
                <label style={{ flex: 1, display: 'flex', gap: 6, alignItems: 'center' }}>
                  <input
                    type="checkbox"
                    data-testid={`share-student-${student.id}`}
                    checked={selectedIds.includes(student.id)}
                    onChange={() => selection.toggleStudent(student.id)}
                  />
                  <span>{student.name}</span>
                </label>
                {badge && (
                  <span
                    data-testid={`share-badge-${student.id}`}
                    data-status={studentStatuses[student.id]}
                    style={{ fontWeight: 600 }}
                  >
                    {badge}
                  </span>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </aside>
  );
}
