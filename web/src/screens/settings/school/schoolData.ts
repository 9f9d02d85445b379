// The logic of the teacher's school-data dialogs without React: the capture-protection gate they open behind, the
// roster and restriction requests, the student search of the restriction form, the checks before saving, and a
// loader that drops an answer a newer load overtook. Single page thread.

export const PROTECTION_REFUSED = '화면 캡처 보호를 적용하지 못해 민감한 학생 정보를 열 수 없습니다.';

export type SensitiveDialog = 'roster' | 'restrictions' | 'dashboard';

export interface ProtectionDeps {
  /** Whether the shell has native capture, the only place protection applies. */
  applies(): Promise<boolean>;
  /** Switches the main window's protection; resolves with whether it now holds the state asked for. */
  set(enabled: boolean): Promise<boolean>;
  /** Calls back with the main window's protection whenever the shell reports it. */
  watch?(listener: (protectedNow: boolean) => void): () => void;
}

/**
 * One sensitive dialog at a time, opened only once the main window is kept out of screen capture; protection ends
 * when the last one closes. `open` resolves with false when protection could not be switched on.
 */
export function createSensitiveDialogGate(deps: ProtectionDeps) {
  let openDialog: SensitiveDialog | null = null;
  let protectedNow = false;
  const switchOff = async () => {
    if (!protectedNow) return;
    protectedNow = false;
    await deps.set(false).catch(() => false);
  };
  return {
    async open(dialog: SensitiveDialog): Promise<boolean> {
      if (openDialog !== null && openDialog !== dialog) return false;
      let applies: boolean;
      try {
        applies = await deps.applies();
      } catch {
        applies = false;
      }
      if (applies && !protectedNow) {
        const on = await deps.set(true).catch(() => false);
        if (!on) return false;
        protectedNow = true;
      }
      openDialog = dialog;
      return true;
    },
    async close(dialog: SensitiveDialog): Promise<void> {
      if (openDialog !== dialog) return;
      openDialog = null;
      await switchOff();
    },
    /** Focus lost or the screen left: every dialog closes and protection ends. */
    async release(): Promise<void> {
      openDialog = null;
      await switchOff();
    },
    /**
     * The protection the open dialog stands behind was lost (switched off by someone else): the dialog must close.
     * Resolves with whether one was open.
     */
    lost(): boolean {
      if (openDialog === null || !protectedNow) return false;
      openDialog = null;
      protectedNow = false;
      return true;
    },
    current: () => openDialog,
  };
}

export interface RosterStudent {
  id: number;
  name: string;
  current_grade: string;
  current_class: string;
  current_number: number | string;
  status?: string;
  personal_note?: string;
  shared_note?: string;
}

export type Severity = 'avoid' | 'strict';
export const SEVERITIES: readonly Severity[] = ['avoid', 'strict'];

export interface Restriction {
  id: number;
  student_a_id: number;
  student_b_id: number;
  student_a_name?: string;
  student_b_name?: string;
  severity: Severity;
}

export const seatOf = (s: RosterStudent) => `${s.current_grade}-${s.current_class}-${s.current_number}`;

/** The name with grade, class and number joined by hyphens in parentheses. */
export const studentLabel = (s: RosterStudent) => `${s.name} (${seatOf(s)})`;

export const RESTRICTION_SEARCH_LIMIT = 10;

/** Students whose name holds the text (any case) or whose grade, class and number written together hold it. */
export function searchStudents(students: readonly RosterStudent[], typed: string): RosterStudent[] {
  const text = typed.trim().toLowerCase();
  if (!text) return students.slice(0, RESTRICTION_SEARCH_LIMIT);
  return students
    .filter(
      (s) =>
        s.name.toLowerCase().includes(text) || `${s.current_grade}${s.current_class}${s.current_number}`.includes(text),
    )
    .slice(0, RESTRICTION_SEARCH_LIMIT);
}

export const RESTRICTION_TEXTS = {
  pickTitle: '학생 선택',
  pickBoth: '두 학생을 모두 선택해 주세요.',
  sameStudent: '같은 학생끼리는 등록할 수 없습니다.\n서로 다른 두 학생을 선택해 주세요.',
} as const;

/** Why a pair cannot be saved, or null for one that can. */
export function restrictionRefusal(a: RosterStudent | null, b: RosterStudent | null): string | null {
  if (!a || !b) return RESTRICTION_TEXTS.pickBoth;
  if (a.id === b.id) return RESTRICTION_TEXTS.sameStudent;
  return null;
}

export const otherSeverity = (severity: Severity): Severity => (severity === 'avoid' ? 'strict' : 'avoid');

/** The restrictions that involve a student. */
export const restrictionsOf = (id: number, restrictions: readonly Restriction[]) =>
  restrictions.filter((r) => r.student_a_id === id || r.student_b_id === id);

export interface StudentForm {
  name: string;
  grade: string;
  cls: string;
  number: string;
}

export const digitsOnly = (text: string) => text.replace(/\D/g, '');

export function studentFormBody(form: StudentForm) {
  if (!form.name.trim() || !form.grade || !form.cls || !form.number) return null;
  return {
    name: form.name.trim(),
    current_grade: form.grade,
    current_class: form.cls,
    current_number: form.number,
  };
}

/**
 * Runs loads one after another as they are asked for; only the newest load's answer is handed on, an older one
 * that arrives later is dropped.
 */
export function createLatestLoader<T>(deliver: (value: T) => void, fail: (error: unknown) => void) {
  let latest = 0;
  return async (load: () => Promise<T>): Promise<void> => {
    const mine = ++latest;
    try {
      const value = await load();
      if (mine === latest) deliver(value);
    } catch (error) {
      if (mine === latest) fail(error);
    }
  };
}

/**
 * A note saved on its own: the saved value from the answer replaces the field only when the user has not typed on
 * since the save began.
 */
export function createNoteSaver(
  save: (text: string) => Promise<string>,
  field: { get(): string; set(text: string): void },
) {
  return async (): Promise<void> => {
    const sent = field.get();
    const saved = await save(sent);
    if (field.get() === sent) field.set(saved);
  };
}

/** The service's own error text of a failed request, else the given text. */
export function serviceError(error: unknown, fallback: string): string {
  const data = (error as { response?: { data?: unknown } } | null)?.response?.data;
  if (data && typeof data === 'object') {
    const text = (data as { error?: unknown; message?: unknown }).error ?? (data as { message?: unknown }).message;
    if (typeof text === 'string' && text.trim()) return text;
  }
  return fallback;
}
