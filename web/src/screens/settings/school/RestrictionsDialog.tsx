// The placement-restrictions dialog: the pairs of students kept apart, their severity, and the form that adds one.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useLocale } from '../../../providers/LocaleProvider';
import { appAlert } from '../../../ui/appAlert';
import {
  otherSeverity,
  RESTRICTION_TEXTS,
  restrictionRefusal,
  searchStudents,
  serviceError,
  SEVERITIES,
  studentLabel,
  type Restriction,
  type RosterStudent,
  type Severity,
} from './schoolData';
import type { SchoolDataDeps } from './schoolDataDeps';
import { Frame, SeverityBadge } from './SchoolDataFrame';
import { TEXTS } from './schoolDataTexts';

function StudentPicker({
  label,
  testId,
  students,
  chosen,
  onChoose,
}: {
  label: string;
  testId: string;
  students: RosterStudent[];
  chosen: RosterStudent | null;
  onChoose(student: RosterStudent | null): void;
}) {
  const { t } = useLocale();
  const [typed, setTyped] = useState('');
  const hits = useMemo(() => searchStudents(students, typed), [students, typed]);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
      <label>
        {label}
        <input
          data-testid={`${testId}-search`}
          placeholder={TEXTS.searchPlaceholder}
          value={chosen ? studentLabel(chosen) : typed}
          onChange={(event) => {
            // Typing clears the choice.
            if (chosen) onChoose(null);
            setTyped(event.target.value);
          }}
          style={{ marginLeft: 8 }}
        />
      </label>
      {!chosen && (
        <div data-testid={`${testId}-hits`} style={{ display: 'flex', flexWrap: 'wrap', gap: 4 }}>
          {hits.length === 0 ? (
            <span>{t('conflict.search.empty')}</span>
          ) : (
            hits.map((student) => (
              <button
                key={student.id}
                type="button"
                data-testid={`${testId}-hit-${student.id}`}
                onClick={() => {
                  onChoose(student);
                  setTyped('');
                }}
              >
                {studentLabel(student)}
              </button>
            ))
          )}
        </div>
      )}
    </div>
  );
}

export function RestrictionsDialog({ deps, onClose }: { deps: SchoolDataDeps; onClose(): void }) {
  const { t } = useLocale();
  const [restrictions, setRestrictions] = useState<Restriction[]>([]);
  const [students, setStudents] = useState<RosterStudent[]>([]);
  const [loading, setLoading] = useState(true);
  const [form, setForm] = useState(false);
  const [a, setA] = useState<RosterStudent | null>(null);
  const [b, setB] = useState<RosterStudent | null>(null);
  const [severity, setSeverity] = useState<Severity>('avoid');

  const reload = useCallback(async () => {
    setLoading(true);
    const [list, roster] = await Promise.allSettled([deps.restrictions(), deps.students({ limit: 500 })]);
    if (list.status === 'fulfilled') setRestrictions(list.value);
    else appAlert.alert(t('common.error'), serviceError(list.reason, TEXTS.restrictionsLoadFailed));
    if (roster.status === 'fulfilled') setStudents(roster.value);
    setLoading(false);
  }, [deps, t]);

  useEffect(() => void reload(), [reload]);

  const nameOf = (id: number, given?: string) => given || students.find((s) => s.id === id)?.name || String(id);
  const pair = (r: Restriction, joiner: string) =>
    `${nameOf(r.student_a_id, r.student_a_name)}${joiner}${nameOf(r.student_b_id, r.student_b_name)}`;

  const toggle = async (r: Restriction) => {
    try {
      await deps.setSeverity(r.id, otherSeverity(r.severity));
      await reload();
    } catch {
      appAlert.alert(t('common.error'), TEXTS.switchFailed);
    }
  };

  const remove = (r: Restriction) =>
    appAlert.alert(
      t('conflict.delete.title'),
      `${pair(r, ' ↔ ')}\n${t('conflict.delete.message')}${TEXTS.deleteNote}`,
      [
        { text: t('common.cancel'), style: 'cancel' },
        {
          text: TEXTS.delete,
          style: 'destructive',
          onPress: () =>
            void deps.deleteRestriction(r.id).then(
              () => reload(),
              () => appAlert.alert(t('common.error'), TEXTS.deleteFailed),
            ),
        },
      ],
    );

  const save = async () => {
    const refused = restrictionRefusal(a, b);
    if (refused) {
      appAlert.alert(RESTRICTION_TEXTS.pickTitle, refused);
      return;
    }
    try {
      await deps.addRestriction({ student_a_id: a!.id, student_b_id: b!.id, severity });
      await reload();
      setForm(false);
      setA(null);
      setB(null);
      setSeverity('avoid');
    } catch (error) {
      appAlert.alert(t('common.error'), serviceError(error, TEXTS.addFailed));
    }
  };

  const counts = SEVERITIES.map((level) => [level, restrictions.filter((r) => r.severity === level).length] as const);
  return (
    <Frame
      testId="restrictions-dialog"
      title={t('conflict.title')}
      subtitle={t('conflict.description')}
      onClose={onClose}
    >
      <div data-testid="restrictions-summary" style={{ display: 'flex', gap: 12 }}>
        {counts.map(([level, count]) => (
          <span key={level}>
            <SeverityBadge severity={level} /> {count}
          </span>
        ))}
        <button
          type="button"
          data-testid="restrictions-add"
          onClick={() => setForm(true)}
          style={{ marginLeft: 'auto' }}
        >
          {t('conflict.add')}
        </button>
      </div>
      {form && (
        <section data-testid="restrictions-form" style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
          <strong>{t('conflict.form.title')}</strong>
          <StudentPicker
            label={TEXTS.studentA}
            testId="restrictions-a"
            students={students}
            chosen={a}
            onChoose={setA}
          />
          <StudentPicker
            label={TEXTS.studentB}
            testId="restrictions-b"
            students={students}
            chosen={b}
            onChoose={setB}
          />
          <div>{t('conflict.form.severity')}</div>
          {SEVERITIES.map((level) => (
            <label key={level} style={{ display: 'flex', gap: 6 }}>
              <input
                type="radio"
                name="restriction-severity"
                data-testid={`restrictions-severity-${level}`}
                checked={severity === level}
                onChange={() => setSeverity(level)}
              />
              <span>
                {t(`conflict.severity.${level}`)} — {t(`conflict.severity.${level}.desc`)}
              </span>
            </label>
          ))}
          <div style={{ display: 'flex', gap: 8 }}>
            <button type="button" data-testid="restrictions-form-cancel" onClick={() => setForm(false)}>
              {t('common.cancel')}
            </button>
            <button type="button" data-testid="restrictions-form-save" onClick={() => void save()}>
              {t('common.save')}
            </button>
          </div>
        </section>
      )}
      {restrictions.length === 0 ? (
        <div data-testid="restrictions-empty">{loading ? TEXTS.loading : t('conflict.empty')}</div>
      ) : (
        restrictions.map((r) => (
          <div key={r.id} data-testid={`restriction-${r.id}`} style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
            <span style={{ flex: 1 }}>{pair(r, '  ↔  ')}</span>
            <SeverityBadge severity={r.severity} />
            <button type="button" data-testid={`restriction-${r.id}-toggle`} onClick={() => void toggle(r)}>
              {TEXTS.switchSeverity}
            </button>
            <button type="button" data-testid={`restriction-${r.id}-delete`} onClick={() => remove(r)}>
              {TEXTS.delete}
            </button>
          </div>
        ))
      )}
    </Frame>
  );
}
