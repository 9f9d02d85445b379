// The group dialog's pieces: a student chip (tap selects, drag moves) and a team or tag card that takes dropped
// students, with its name, colour, members and actions.
import { useState, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import type { Group } from '../share/groupState';
import { TEAM_COLORS } from './groupOps';
import { shownName, type GroupStudent } from './groupRules';

export interface ChipProps {
  student: GroupStudent;
  selected: boolean;
  testId: string;
  onPointerDown(event: ReactPointerEvent): void;
  onRemove?(): void;
  removeLabel?: string;
  colors: Record<string, string>;
}

export function StudentChip({ student, selected, testId, onPointerDown, onRemove, removeLabel, colors }: ChipProps) {
  return (
    <span
      data-testid={testId}
      data-name={shownName(student)}
      data-selected={selected ? 'true' : 'false'}
      onPointerDown={onPointerDown}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 4,
        padding: '4px 10px',
        borderRadius: 14,
        cursor: 'grab',
        userSelect: 'none',
        touchAction: 'none',
        border: `2px solid ${selected ? colors.primary : colors.border}`,
        background: selected ? colors.primary : 'transparent',
        color: selected ? '#fff' : colors.text,
      }}
    >
      {shownName(student)}
      {onRemove && (
        <button
          type="button"
          aria-label={removeLabel}
          title={removeLabel}
          onPointerDown={(event) => event.stopPropagation()}
          onClick={onRemove}
          style={{ border: 'none', background: 'transparent', color: 'inherit', cursor: 'pointer', padding: 0 }}
        >
          ×
        </button>
      )}
    </span>
  );
}

export interface GroupCardProps {
  group: Group;
  testId: string;
  count: number;
  emptyText: string;
  /** The actions beside the name. */
  actions: ReactNode;
  children: ReactNode;
  onRename(name: string): void;
  onRecolor(color: string): void;
  colors: Record<string, string>;
}

export function GroupCard(props: GroupCardProps) {
  const { group, testId, count, emptyText, actions, children, colors } = props;
  const [draft, setDraft] = useState<string | null>(null);
  const [palette, setPalette] = useState(false);
  const commit = () => {
    const name = draft?.trim();
    setDraft(null);
    if (name && name !== group.name) props.onRename(name);
  };
  return (
    <section
      data-testid={testId}
      data-group-id={group.id}
      data-group-name={group.name}
      data-drop-group={group.id}
      style={{
        border: `2px solid ${group.color}`,
        borderRadius: 12,
        padding: 10,
        display: 'flex',
        flexDirection: 'column',
        gap: 8,
        minHeight: 64,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 6, flexWrap: 'wrap' }}>
        <button
          type="button"
          data-testid={`${testId}-color`}
          aria-label={group.color}
          onClick={() => setPalette((open) => !open)}
          style={{ width: 18, height: 18, borderRadius: 9, background: group.color, border: 'none', cursor: 'pointer' }}
        />
        <input
          data-testid={`${testId}-name`}
          value={draft ?? group.name}
          onChange={(event) => setDraft(event.target.value)}
          onBlur={commit}
          onKeyDown={(event) => {
            if (event.key === 'Enter') commit();
            if (event.key === 'Escape') setDraft(null);
          }}
          style={{ flex: 1, minWidth: 60, fontWeight: 600, background: 'transparent', color: colors.text }}
        />
        <span style={{ color: colors.textSecondary }}>{count}</span>
        {actions}
      </div>
      {palette && (
        <div style={{ display: 'flex', gap: 4 }}>
          {TEAM_COLORS.map((color) => (
            <button
              key={color}
              type="button"
              aria-label={color}
              data-testid={`${testId}-color-${color.slice(1)}`}
              onClick={() => {
                setPalette(false);
                props.onRecolor(color);
              }}
              style={{
                width: 20,
                height: 20,
                borderRadius: 10,
                background: color,
                border: color === group.color ? `2px solid ${colors.text}` : 'none',
                cursor: 'pointer',
              }}
            />
          ))}
        </div>
      )}
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
        {count === 0 ? <span style={{ color: colors.textSecondary }}>{emptyText}</span> : children}
      </div>
    </section>
  );
}
