// The student-roster dialog: search and filters, each student's card with its restrictions and notes, and the
// form that adds, edits or excludes a student.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useLocale } from '../../../providers/LocaleProvider';
import { useHalvTheme } from '../../../providers/ThemeProvider';
import { appAlert } from '../../../ui/appAlert';
import {
  createLatestLoader,
  createNoteSaver,
  digitsOnly,
  restrictionsOf,
  seatOf,
  serviceError,
  studentFormBody,
  studentLabel,
  type Restriction,
  type RosterStudent,
  type StudentForm,
} from './schoolData';
import type { SchoolDataDeps } from './schoolDataDeps';
import { Frame, SeverityBadge } from './SchoolDataFrame';
import { TEXTS } from './schoolDataTexts';

const message = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;

function NoteField({
  testId,
  title,
  caption,
  placeholder,
  initial,
  save,
  failure,
}: {
  testId: string;
  title: string;
  caption: string;
  placeholder: string;
  initial: string;
  save(text: string): Promise<string>;
  failure: string;
}) {
  const { t } = useLocale();
  const [text, setText] = useState(initial);
  const current = useRef(initial);
  const saver = useMemo(
    () =>
      createNoteSaver(save, {
        get: () => current.current,
        set: (value) => {
          current.current = value;
          setText(value);
        },
      }),
    [save],
  );
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
      <strong>{title}</strong>
      <span style={{ fontSize: 12 }}>{caption}</span>
      <textarea
        data-testid={testId}
        placeholder={placeholder}
        value={text}
        onChange={(event) => {
          current.current = event.target.value;
          setText(event.target.value);
        }}
      />
      <button
        type="button"
        data-testid={`${testId}-save`}
        onClick={() => void saver().catch(() => appAlert.alert(t('common.error'), failure))}
      >
        {t('common.save')}
      </button>
    </div>
  );
}

function StudentCard({
  student,
  restrictions,
  names,
  deps,
  onEdit,
  onExclude,
}: {
  student: RosterStudent;
  restrictions: Restriction[];
  names: Map<number, string>;
  deps: SchoolDataDeps;
  onEdit(): void;
  onExclude(): void;
}) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const [open, setOpen] = useState(false);
  const own = restrictionsOf(student.id, restrictions);
  const savePersonal = useCallback(
    (text: string) => deps.saveNote(student.id, 'personal_note', text),
    [deps, student.id],
  );
  const saveShared = useCallback((text: string) => deps.saveNote(student.id, 'shared_note', text), [deps, student.id]);
  return (
    <div
      data-testid={`roster-student-${student.id}`}
      data-name={student.name}
      style={{ border: `1px solid ${theme.colors.border}`, borderRadius: 8, padding: 8 }}
    >
      <div style={{ display: 'flex', gap: 8, alignItems: 'center', flexWrap: 'wrap' }}>
        <strong>{student.name}</strong>
        <span>{seatOf(student)}</span>
        {student.status && student.status !== 'active' && <span>[{student.status}]</span>}
        {own.length > 0 && (
          <span data-testid={`roster-student-${student.id}-restrictions`}>
            {t('studentRoster.restriction')} {own.length}
          </span>
        )}
        {student.personal_note && <span data-testid={`roster-student-${student.id}-personal-mark`}>✎</span>}
        {student.shared_note && <span data-testid={`roster-student-${student.id}-shared-mark`}>👥</span>}
        <span style={{ flex: 1 }} />
        <button type="button" data-testid={`roster-student-${student.id}-edit`} onClick={onEdit}>
          {TEXTS.edit}
        </button>
        <button type="button" data-testid={`roster-student-${student.id}-exclude`} onClick={onExclude}>
          {TEXTS.exclude}
        </button>
        <button
          type="button"
          data-testid={`roster-student-${student.id}-details`}
          aria-label={open ? TEXTS.closeDetails : TEXTS.openDetails}
          onClick={() => setOpen(!open)}
        >
          {open ? '▲' : '▼'}
        </button>
      </div>
      {open && (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 8, marginTop: 8 }}>
          <strong>{t('studentRoster.restriction')}</strong>
          <span style={{ fontSize: 12 }}>{t('studentRoster.restrictionCaption')}</span>
          {own.length === 0 ? (
            <span>{t('studentRoster.restrictionEmpty')}</span>
          ) : (
            own.map((r) => {
              const other = r.student_a_id === student.id ? r.student_b_id : r.student_a_id;
              const otherName =
                (r.student_a_id === student.id ? r.student_b_name : r.student_a_name) || names.get(other);
              return (
                <div key={r.id} style={{ display: 'flex', gap: 8 }}>
                  <span>{otherName ?? other}</span>
                  <SeverityBadge severity={r.severity} testId={`roster-student-${student.id}-severity-${r.id}`} />
                </div>
              );
            })
          )}
          <NoteField
            testId={`roster-student-${student.id}-personal-note`}
            title={t('studentRoster.personalNote')}
            caption={t('studentRoster.personalNoteCaption')}
            placeholder={t('studentRoster.personalNotePlaceholder')}
            initial={student.personal_note ?? ''}
            save={savePersonal}
            failure={t('studentRoster.personalNoteSaveFailed')}
          />
          <NoteField
            testId={`roster-student-${student.id}-shared-note`}
            title={t('studentRoster.sharedNote')}
            caption={t('studentRoster.sharedNoteCaption')}
            placeholder={t('studentRoster.sharedNotePlaceholder')}
            initial={student.shared_note ?? ''}
            save={saveShared}
            failure={t('studentRoster.sharedNoteSaveFailed')}
          />
        </div>
      )}
    </div>
  );
}

const EMPTY_FORM: StudentForm = { name: '', grade: '', cls: '', number: '' };

function StudentFormView({
  editing,
  initial,
  onCancel,
  onSave,
}: {
  editing: boolean;
  initial: StudentForm;
  onCancel(): void;
  onSave(form: StudentForm): void;
}) {
  const { t } = useLocale();
  const [form, setForm] = useState(initial);
  const field = (name: keyof StudentForm, label: string, digits: boolean) => (
    <label style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
      {label}
      <input
        data-testid={`roster-form-${name}`}
        inputMode={digits ? 'numeric' : undefined}
        // A grade, class or number is a digit or two: at the default width in the interface's font the three overran
        // the dialog and cut off the number.
        style={digits ? { width: '6em' } : undefined}
        value={form[name]}
        onChange={(event) => setForm({ ...form, [name]: digits ? digitsOnly(event.target.value) : event.target.value })}
      />
    </label>
  );
  return (
    <section data-testid="roster-form" style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
      <strong>{editing ? TEXTS.editStudentTitle : TEXTS.addStudentTitle}</strong>
      {field('name', TEXTS.name, false)}
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8 }}>
        {field('grade', TEXTS.grade, true)}
        {field('cls', TEXTS.cls, true)}
        {field('number', TEXTS.number, true)}
      </div>
      <div style={{ display: 'flex', gap: 8 }}>
        <button type="button" data-testid="roster-form-cancel" onClick={onCancel}>
          {t('common.cancel')}
        </button>
        <button type="button" data-testid="roster-form-save" onClick={() => onSave(form)}>
          {editing ? TEXTS.editButton : TEXTS.addButton}
        </button>
      </div>
    </section>
  );
}

export function RosterDialog({ deps, onClose }: { deps: SchoolDataDeps; onClose(): void }) {
  const { t } = useLocale();
  const [q, setQ] = useState('');
  const [grade, setGrade] = useState('');
  const [cls, setCls] = useState('');
  const [students, setStudents] = useState<RosterStudent[]>([]);
  const [restrictions, setRestrictions] = useState<Restriction[]>([]);
  const [loading, setLoading] = useState(true);
  const [form, setForm] = useState<{ editing: RosterStudent | null } | null>(null);

  const load = useMemo(
    () =>
      createLatestLoader<[RosterStudent[], Restriction[] | null]>(
        ([list, limits]) => {
          setStudents(list);
          setRestrictions(limits ?? []);
          setLoading(false);
          if (!limits) appAlert.alert(t('common.error'), TEXTS.restrictionsLoadFailed);
        },
        (error) => {
          setLoading(false);
          appAlert.alert(t('common.error'), serviceError(error, TEXTS.rosterLoadFailed));
        },
      ),
    [t],
  );

  const reload = useCallback(
    () =>
      load(async () => {
        const query = {
          ...(q.trim() ? { q: q.trim() } : {}),
          ...(grade ? { grade } : {}),
          ...(cls ? { class: cls } : {}),
        };
        const [list, limits] = await Promise.all([deps.students(query), deps.restrictions().catch(() => null)]);
        return [list, limits];
      }),
    [deps, load, q, grade, cls],
  );

  useEffect(() => void reload(), [reload]);

  const names = useMemo(() => new Map(students.map((s) => [s.id, s.name])), [students]);

  const save = async (values: StudentForm) => {
    const body = studentFormBody(values);
    if (!body) {
      appAlert.alert(TEXTS.formTitle, TEXTS.formIncomplete);
      return;
    }
    const editing = form?.editing ?? null;
    try {
      if (editing) await deps.editStudent(editing.id, body);
      else await deps.addStudent(body);
      setForm(null);
      await reload();
    } catch (error) {
      appAlert.alert(
        t('common.error'),
        serviceError(error, editing ? TEXTS.editStudentFailed : TEXTS.addStudentFailed),
      );
    }
  };

  const exclude = (student: RosterStudent) =>
    appAlert.alert(TEXTS.excludeTitle, `${studentLabel(student)}${TEXTS.excludeMessage}`, [
      { text: TEXTS.cancel, style: 'cancel' },
      {
        text: TEXTS.exclude,
        style: 'destructive',
        onPress: () =>
          void (async () => {
            try {
              if (!(await deps.excludeStudent(student.id))) {
                appAlert.alert(t('common.error'), TEXTS.excludeFailed);
                return;
              }
              await reload();
            } catch (error) {
              appAlert.alert(t('common.error'), message(error, TEXTS.excludeError));
            }
          })(),
      },
    ]);

  return (
    <Frame testId="roster-dialog" title={t('studentRoster.title')} subtitle={TEXTS.rosterSubtitle} onClose={onClose}>
      <div style={{ display: 'flex', gap: 8 }}>
        <input
          data-testid="roster-search"
          placeholder={t('studentRoster.searchPlaceholder')}
          value={q}
          onChange={(event) => setQ(event.target.value)}
          style={{ flex: 1 }}
        />
        <input
          data-testid="roster-grade"
          placeholder={t('studentRoster.gradeFilter')}
          value={grade}
          onChange={(event) => setGrade(digitsOnly(event.target.value))}
          style={{ width: 64 }}
        />
        <input
          data-testid="roster-class"
          placeholder={t('studentRoster.classFilter')}
          value={cls}
          onChange={(event) => setCls(digitsOnly(event.target.value))}
          style={{ width: 64 }}
        />
        <button type="button" data-testid="roster-add" onClick={() => setForm({ editing: null })}>
          {t('studentRoster.add')}
        </button>
      </div>
      {form && (
        <StudentFormView
          key={form.editing?.id ?? 'new'}
          editing={form.editing !== null}
          initial={
            form.editing
              ? {
                  name: form.editing.name,
                  grade: String(form.editing.current_grade),
                  cls: String(form.editing.current_class),
                  number: String(form.editing.current_number),
                }
              : EMPTY_FORM
          }
          onCancel={() => setForm(null)}
          onSave={(values) => void save(values)}
        />
      )}
      {students.length === 0 ? (
        <div data-testid="roster-empty">{loading ? TEXTS.loading : t('studentRoster.empty')}</div>
      ) : (
        students.map((student) => (
          <StudentCard
            key={student.id}
            student={student}
            restrictions={restrictions}
            names={names}
            deps={deps}
            onEdit={() => setForm({ editing: student })}
            onExclude={() => exclude(student)}
          />
        ))
      )}
    </Frame>
  );
}
