// The teacher's school-data dialogs on the account tab: the student roster, the placement restrictions and the
// school dashboard. Each opens only behind the main window's capture protection (one at a time), which ends when
// it closes, when the window loses focus or when the tab goes away.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useLocale } from '../../../providers/LocaleProvider';
import { useHalvTheme } from '../../../providers/ThemeProvider';
import { appAlert } from '../../../ui/appAlert';
import { DialogFrame } from '../../../ui/DialogFrame';
import {
  createLatestLoader,
  createNoteSaver,
  createSensitiveDialogGate,
  digitsOnly,
  otherSeverity,
  PROTECTION_REFUSED,
  RESTRICTION_TEXTS,
  restrictionRefusal,
  restrictionsOf,
  searchStudents,
  seatOf,
  serviceError,
  SEVERITIES,
  studentFormBody,
  studentLabel,
  type ProtectionDeps,
  type Restriction,
  type RosterStudent,
  type SensitiveDialog,
  type Severity,
  type StudentForm,
} from './schoolData';

export interface SchoolStatsRow {
  school_name?: string;
  last_activity_at?: string | null;
  total_students?: number;
  total_conflicts?: number;
  total_groups?: number;
}

export interface SchoolDataDeps {
  protection: ProtectionDeps;
  students(query: { q?: string; grade?: string; class?: string; limit?: number }): Promise<RosterStudent[]>;
  restrictions(): Promise<Restriction[]>;
  addRestriction(body: { student_a_id: number; student_b_id: number; severity: Severity }): Promise<unknown>;
  setSeverity(id: number, severity: Severity): Promise<unknown>;
  deleteRestriction(id: number): Promise<unknown>;
  addStudent(body: Record<string, string>): Promise<unknown>;
  editStudent(id: number, body: Record<string, string>): Promise<unknown>;
  /** Resolves with whether the service removed the student. */
  excludeStudent(id: number): Promise<boolean>;
  /** Saves one note; resolves with the saved value. */
  saveNote(id: number, which: 'personal_note' | 'shared_note', text: string): Promise<string>;
  schoolStats(): Promise<SchoolStatsRow[]>;
}

const TEXTS = {
  restrictionsLoadFailed: '배치 제한 목록을 불러오지 못했습니다. 잠시 후 다시 시도해 주세요.',
  rosterLoadFailed: '학생 명부를 불러오지 못했습니다. 잠시 후 다시 시도해 주세요.',
  switchFailed: '배치 수준 변경에 실패했습니다.',
  deleteFailed: '배치 제한 삭제에 실패했습니다.',
  deleteNote: '\n\n삭제하면 자동 배치에서 두 학생이 같은 모둠이 될 수 있습니다.',
  addFailed: '배치 제한 등록에 실패했습니다.',
  switchSeverity: '강도 전환',
  delete: '삭제',
  loading: '불러오는 중...',
  studentA: '학생 A',
  studentB: '학생 B',
  searchPlaceholder: '이름 또는 학년반번호로 검색',
  rosterSubtitle: '학교 학생 명부를 관리합니다. 학생을 추가하고 학년/반/번호로 검색하세요.',
  edit: '수정',
  exclude: '제외',
  openDetails: '학생 상세 열기',
  closeDetails: '학생 상세 닫기',
  addStudentTitle: '학생 추가',
  editStudentTitle: '학생 수정',
  addButton: '추가',
  editButton: '수정',
  formTitle: '학생 정보 입력',
  formIncomplete: '이름, 학년, 반, 번호를 모두 입력해 주세요.',
  addStudentFailed: '학생 추가에 실패했습니다.',
  editStudentFailed: '학생 정보 수정에 실패했습니다.',
  excludeTitle: '명부 제외',
  excludeMessage: '\n\n해당 학생을 명부에서 제외합니다.',
  cancel: '취소',
  excludeFailed: '학생을 명부에서 제외하지 못했습니다.',
  excludeError: '학생을 명부에서 제외하는 중 문제가 발생했습니다.',
  dashboardSubtitle: '학교의 학생, 배치 제한, 모둠 세션 현황을 한눈에 확인하세요.',
  lastActivity: '마지막 활동: ',
  statsFailed: '통계 조회 실패',
  noData: '데이터가 없습니다',
  name: '이름',
  grade: '학년',
  cls: '반',
  number: '번호',
} as const;

const message = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;

function Frame({
  testId,
  title,
  subtitle,
  onClose,
  children,
}: {
  testId: string;
  title: string;
  subtitle?: string;
  onClose(): void;
  children: ReactNode;
}) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  return (
    <DialogFrame label={title} testId={testId} cardStyle={{ width: 'min(760px, 94vw)', maxHeight: '88vh' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        <h2 style={{ margin: 0, fontSize: 20, flex: 1 }}>{title}</h2>
        <button type="button" data-testid={`${testId}-close`} onClick={onClose}>
          {t('common.close')}
        </button>
      </div>
      {subtitle && <div style={{ color: theme.colors.textSecondary, fontSize: 13 }}>{subtitle}</div>}
      <div style={{ overflow: 'auto', display: 'flex', flexDirection: 'column', gap: 8, minHeight: 0 }}>{children}</div>
    </DialogFrame>
  );
}

function SeverityBadge({ severity, testId }: { severity: Severity; testId?: string }) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  return (
    <span
      data-testid={testId}
      data-severity={severity}
      style={{
        padding: '2px 8px',
        borderRadius: 8,
        fontSize: 12,
        color: '#fff',
        background: severity === 'strict' ? theme.colors.error : theme.colors.warning,
      }}
    >
      {t(`conflict.severity.${severity}`)}
    </span>
  );
}

// ---- placement restrictions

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

// ---- student roster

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

// ---- dashboard

export function DashboardDialog({ deps, onClose }: { deps: SchoolDataDeps; onClose(): void }) {
  const { t } = useLocale();
  const [rows, setRows] = useState<SchoolStatsRow[]>([]);
  const [loading, setLoading] = useState(true);
  const refresh = useCallback(async () => {
    setLoading(true);
    try {
      setRows(await deps.schoolStats());
    } catch (error) {
      appAlert.alert(TEXTS.statsFailed, serviceError(error, TEXTS.statsFailed));
    } finally {
      setLoading(false);
    }
  }, [deps]);
  useEffect(() => void refresh(), [refresh]);
  const tile = (key: string, value: number | undefined, testId: string, hint?: string) => (
    <div style={{ flex: 1, padding: 8, borderRadius: 8 }}>
      <div>{t(key)}</div>
      <div data-testid={testId} style={{ fontSize: 22, fontWeight: 700 }}>
        {value ?? 0}
      </div>
      {hint && <div style={{ fontSize: 12 }}>{hint}</div>}
    </div>
  );
  return (
    <Frame testId="dashboard-dialog" title={t('dashboard.title')} subtitle={TEXTS.dashboardSubtitle} onClose={onClose}>
      {/* The desktop's form of pull to refresh. */}
      <button
        type="button"
        data-testid="dashboard-refresh"
        aria-label={t('screen.source.refresh')}
        onClick={() => void refresh()}
        disabled={loading}
      >
        ↻
      </button>
      {rows.length === 0 ? (
        <div data-testid="dashboard-empty">{loading ? t('common.loading') : TEXTS.noData}</div>
      ) : (
        rows.map((row, index) => (
          <div key={index} data-testid={`dashboard-school-${index}`}>
            <strong>{row.school_name}</strong>
            {row.last_activity_at && (
              <div>
                {TEXTS.lastActivity}
                {new Date(row.last_activity_at).toLocaleString()}
              </div>
            )}
            <div style={{ display: 'flex', gap: 8 }}>
              {tile('dashboard.totalStudents', row.total_students, `dashboard-students-${index}`)}
              {tile(
                'dashboard.totalConflicts',
                row.total_conflicts,
                `dashboard-conflicts-${index}`,
                t('dashboard.totalConflictsDesc'),
              )}
              {tile('dashboard.totalGroups', row.total_groups, `dashboard-groups-${index}`)}
            </div>
          </div>
        ))
      )}
    </Frame>
  );
}

// ---- the entries on the account tab

const DIALOG_TITLES: Record<SensitiveDialog, string> = {
  roster: 'studentRoster.title',
  restrictions: 'conflict.title',
  dashboard: 'dashboard.title',
};

export function SchoolDataEntries({
  deps,
  row,
}: {
  deps: SchoolDataDeps;
  row(title: string, control: ReactNode): ReactNode;
}) {
  const { t } = useLocale();
  const gate = useMemo(() => createSensitiveDialogGate(deps.protection), [deps]);
  const [open, setOpen] = useState<SensitiveDialog | null>(null);

  // Protection never outlives the tab, nor a window that lost focus.
  useEffect(() => {
    const onBlur = () => {
      setOpen(null);
      void gate.release();
    };
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('blur', onBlur);
      void gate.release();
    };
  }, [gate]);

  // A protection that ends under an open dialog closes it with the refusal's text.
  useEffect(
    () =>
      deps.protection.watch?.((protectedNow) => {
        if (protectedNow || !gate.lost()) return;
        setOpen(null);
        appAlert.alert(t('common.error'), PROTECTION_REFUSED);
      }),
    [deps, gate, t],
  );

  const show = async (dialog: SensitiveDialog) => {
    if (!(await gate.open(dialog))) {
      appAlert.alert(t('common.error'), PROTECTION_REFUSED);
      return;
    }
    setOpen(dialog);
  };
  const close = () => {
    if (open) void gate.close(open);
    setOpen(null);
  };

  return (
    <>
      {(Object.keys(DIALOG_TITLES) as SensitiveDialog[]).map((dialog) => (
        <div key={dialog}>
          {row(
            t(DIALOG_TITLES[dialog]),
            <button type="button" data-testid={`settings-open-${dialog}`} onClick={() => void show(dialog)}>
              ›
            </button>,
          )}
        </div>
      ))}
      {open === 'roster' && <RosterDialog deps={deps} onClose={close} />}
      {open === 'restrictions' && <RestrictionsDialog deps={deps} onClose={close} />}
      {open === 'dashboard' && <DashboardDialog deps={deps} onClose={close} />}
    </>
  );
}
