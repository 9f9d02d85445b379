// The username under which a multi-step or action-based sign-in is stored, and the completeness check of a
// recorded session. Pure functions; the time is passed in.

export type Fields = Record<string, unknown>;

export interface RecordedAction {
  type?: string;
  value?: unknown;
  valueType?: string;
  targetInfo?: Record<string, unknown>;
  [member: string]: unknown;
}

export interface RecordedSession {
  schemaVersion?: number;
  actions?: RecordedAction[];
  adapter?: string;
  adapterData?: Record<string, unknown>;
  [member: string]: unknown;
}

const textOf = (value: unknown): string =>
  typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';
const nonBlank = (value: unknown) => textOf(value).trim() !== '';

function firstPresent(fields: Fields, keys: string[]): string {
  for (const key of keys) if (nonBlank(fields[key])) return textOf(fields[key]);
  return '';
}

export function multiStepUsername(fields: Fields, now: number): string {
  const parts = [
    firstPresent(fields, ['school', 'selectedSchool', 'school_text', 'dropdown_0_text']),
    firstPresent(fields, ['grade', 'grade_text', 'dropdown_1_text']),
    firstPresent(fields, ['class', 'class_text', 'dropdown_2_text']),
    firstPresent(fields, ['number', 'studentNumber', 'clsStdnSeq', 'number_text']),
  ].filter((part) => part.trim() !== '');
  if (parts.length > 0) return parts.join('_').slice(0, 200);
  const named = firstPresent(fields, ['userId', 'username', 'id', 'loginId', 'name', 'name_text']);
  if (named) return named.slice(0, 200);
  for (const [key, value] of Object.entries(fields)) {
    if (key !== 'password' && !key.endsWith('_text') && typeof value === 'string' && value.trim() !== '') {
      return value.slice(0, 100);
    }
  }
  return `user_${now.toString(36)}`;
}

const isInput = (action: RecordedAction) => action?.type === 'input';
const isPasswordInput = (action: RecordedAction) => isInput(action) && action.valueType === 'password';
const hasValue = (action: RecordedAction) => textOf(action.value) !== '';

function adapterTexts(session: RecordedSession) {
  const data = (session.adapterData ?? {}) as Record<string, Record<string, unknown> | undefined>;
  return {
    schoolCode: textOf(data.school?.code),
    schoolName: textOf(data.school?.name),
    grade: textOf(data.grade?.text),
    class: textOf(data.class?.text),
    number: textOf(data.number?.text),
  };
}

// A schema 2 session must hold a password with a value, and the school-portal adapter's school, grade, class and
// number (that adapter) or another input with a value (any other).
export function isCompleteSession(session: RecordedSession): boolean {
  if (session.schemaVersion !== 2) return true;
  const actions = Array.isArray(session.actions) ? session.actions : [];
  if (!actions.some((action) => isPasswordInput(action) && hasValue(action))) return false;
  if (session.adapter === 'hi-learning') {
    return Object.values(adapterTexts(session)).every((text) => text.trim() !== '');
  }
  return actions.some((action) => isInput(action) && !isPasswordInput(action) && hasValue(action));
}

const USERNAME_WORDS = /user|login|account|email|아이디|계정/;
const PHONE_WORDS = /phone|tel|전화번호/;

function usernameScore(action: RecordedAction): number {
  const info = action.targetInfo ?? {};
  const autocomplete = textOf(info.autocomplete).toLowerCase();
  const type = textOf(info.type).toLowerCase();
  if (autocomplete === 'username') return 100;
  if (autocomplete === 'email' || type === 'email') return 80;
  const described = [info.autocomplete, info.type, info.name, info.id, info.labelText, info.placeholder, info.ariaLabel]
    .map(textOf)
    .join(' ')
    .toLowerCase();
  if (USERNAME_WORDS.test(described)) return 60;
  if (PHONE_WORDS.test(described)) return 20;
  return 0;
}

export function actionSessionUsername(session: RecordedSession, host: string, now: number): string {
  if (session.adapter === 'hi-learning') {
    const texts = adapterTexts(session);
    return [texts.schoolName, texts.grade, texts.class, texts.number].join(' ');
  }
  let best: RecordedAction | null = null;
  let bestScore = -1;
  for (const action of Array.isArray(session.actions) ? session.actions : []) {
    if (!isInput(action) || isPasswordInput(action) || !hasValue(action)) continue;
    const score = usernameScore(action);
    if (score > bestScore) {
      best = action;
      bestScore = score;
    }
  }
  if (best) return textOf(best.value);
  return `action_v2_form_${host.replace(/\./g, '_')}_${now.toString(36)}`;
}

// The copy that is encrypted: the first password action's value moves into `__password__`.
export function sealableSession(session: RecordedSession): RecordedSession {
  const copy = structuredClone(session);
  const actions = Array.isArray(copy.actions) ? copy.actions : [];
  const password = actions.find((action) => isPasswordInput(action));
  if (password) {
    copy.__password__ = textOf(password.value);
    password.value = '';
  }
  return copy;
}
