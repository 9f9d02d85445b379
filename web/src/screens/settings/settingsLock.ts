// The students' settings lock: whether the school wants it (asked each time, the last answer cached for when the
// service cannot be reached), the school's six-digit password, and the teacher's unlock QR or its typed code.
// The teacher's side issues that QR and counts down its life. No React; the screen renders what this decides.

export interface LockSchool {
  schoolName: string;
  officeCode: string;
  schoolCode: string;
}

export interface LockReply {
  status: number;
  body: unknown;
}

export interface LockDeps {
  /** POST JSON to the service path below "/api/v1"; rejects when the service cannot be reached. */
  post(path: string, body: Record<string, unknown>): Promise<LockReply>;
  store: { getItem(key: string): Promise<string | null>; setItem(key: string, value: string): Promise<void> };
  log?: Pick<Console, 'warn'>;
}

export const LOCK_PIN_LENGTH = 6;
const QR_TEXT = {
  invalidQr: '유효하지 않은 QR 코드입니다',
  schoolNotFound: '학교 정보를 확인할 수 없습니다. 선생님께 문의해주세요',
  expiredOrUsed: 'QR 코드가 만료되었거나 이미 사용되었습니다',
  failed: 'QR 코드 검증 실패',
};

export const lockCacheKey = (school: LockSchool) =>
  `@settings_lock_required:${school.officeCode}:${school.schoolCode}:${school.schoolName}`;

const bodyOf = (school: LockSchool) => ({
  school_name: school.schoolName,
  neis_office_code: school.officeCode,
  neis_school_code: school.schoolCode,
});

const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};

/** Students and special rooms of a real school are locked out; "-" stands for no school. */
export const lockApplies = (isStudentOrRoom: boolean, schoolName: string) =>
  isStudentOrRoom && schoolName.trim() !== '' && schoolName !== '-';

/** Whether the settings are locked: the service's answer, else the cached one (locked unless it was "0"). */
export async function isSettingsLocked(deps: LockDeps, school: LockSchool): Promise<boolean> {
  const key = lockCacheKey(school);
  try {
    const reply = await deps.post('/license/student/check-settings-password', bodyOf(school));
    const required = record(reply.body).password_required;
    if (reply.status >= 200 && reply.status < 300 && typeof required === 'boolean') {
      await deps.store.setItem(key, required ? '1' : '0').catch(() => undefined);
      return required;
    }
  } catch (error) {
    (deps.log ?? console).warn('[Settings] Lock check failed; using the cached answer:', error);
  }
  const cached = await deps.store.getItem(key).catch(() => null);
  return cached !== '0';
}

/** What the six-digit field keeps of a typed text. */
export const pinDigits = (typed: string) => typed.replace(/\D/g, '').slice(0, LOCK_PIN_LENGTH);
export const canConfirmPin = (pin: string) => /^\d{6}$/.test(pin);

/** unlocked, or the key of the text to show; `clearField` when the field empties. */
export type UnlockOutcome = { unlocked: true } | { unlocked: false; text: string; isKey: boolean; clearField: boolean };

const shown = (text: string, isKey: boolean, clearField = false): UnlockOutcome => ({
  unlocked: false,
  text,
  isKey,
  clearField,
});

export async function verifyLockPassword(deps: LockDeps, school: LockSchool, pin: string): Promise<UnlockOutcome> {
  try {
    const reply = await deps.post('/license/student/verify-settings-password', { ...bodyOf(school), password: pin });
    if (reply.status === 429) return shown('settings.pin.rateLimited', true);
    if (reply.status < 200 || reply.status >= 300) return shown('settings.pin.error', true);
    return record(reply.body).success === true ? { unlocked: true } : shown('settings.pin.incorrect', true, true);
  } catch {
    return shown('settings.pin.error', true);
  }
}

/** A scanned QR's text (JSON with `token`) or a typed code, as the token to send; null when unreadable. */
export function qrTokenOf(scannedOrTyped: string, scanned: boolean): string | null {
  const textValue = scannedOrTyped.trim();
  if (!scanned) return textValue || null;
  try {
    const token = record(JSON.parse(textValue)).token;
    return typeof token === 'string' && token ? token : null;
  } catch {
    return null;
  }
}

export async function verifyLockQr(
  deps: LockDeps,
  school: LockSchool,
  input: string,
  scanned = false,
): Promise<UnlockOutcome> {
  const token = qrTokenOf(input, scanned);
  if (!token) return shown(QR_TEXT.invalidQr, false);
  try {
    const reply = await deps.post('/license/student/verify-settings-qr', { ...bodyOf(school), token });
    if (reply.status === 429) return shown('settings.pin.rateLimited', true);
    if (reply.status < 200 || reply.status >= 300) return shown(QR_TEXT.failed, false);
    const body = record(reply.body);
    if (body.success === true) return { unlocked: true };
    return shown(body.reason === 'school_not_found' ? QR_TEXT.schoolNotFound : QR_TEXT.expiredOrUsed, false);
  } catch {
    return shown(QR_TEXT.failed, false);
  }
}

// ---- the teacher's unlock QR

export interface IssuedQr {
  token: string;
  shortCode: string;
  expiresAt: number;
  uses: number;
}

export interface QrDeps {
  generate(body: Record<string, unknown>): Promise<unknown>;
  status(): Promise<unknown>;
}

export type IssueOutcome = { ok: true; qr: IssuedQr } | { ok: false; title: string; message: string };

export async function issueSettingsQr(deps: QrDeps, school: LockSchool): Promise<IssueOutcome> {
  try {
    const reply = record(await deps.generate(bodyOf(school)));
    const data = record(reply.data);
    const expiresAt = Date.parse(String(data.expires_at ?? ''));
    if (reply.success === true && typeof data.token === 'string' && Number.isFinite(expiresAt)) {
      return {
        ok: true,
        qr: {
          token: data.token,
          shortCode: String(data.short_code ?? '').toUpperCase(),
          expiresAt,
          uses: Number(data.uses) || 0,
        },
      };
    }
    const error = typeof reply.error === 'string' && reply.error ? reply.error : null;
    return { ok: false, title: 'QR 발급 실패', message: error ?? 'QR 코드 발급에 실패했습니다. 다시 시도해주세요.' };
  } catch {
    return { ok: false, title: '오류', message: 'QR 코드 발급 중 오류가 발생했습니다.' };
  }
}

/** The payload the QR encodes. */
export const qrPayload = (qr: IssuedQr, schoolName: string) =>
  JSON.stringify({ type: 'settings-unlock', token: qr.token, school: schoolName });

/** The line under the QR: time left and uses, or why it can no longer be used. */
export function qrStatusLine(secondsLeft: number, uses: number, active: boolean): string {
  if (secondsLeft <= 0) return '만료됨 — 다시 발급해주세요';
  if (!active) return `사용할 수 없는 QR입니다 — 다시 발급해주세요${uses > 0 ? ` (${uses}명 사용됨)` : ''}`;
  const minutes = Math.floor(secondsLeft / 60);
  const seconds = String(secondsLeft % 60).padStart(2, '0');
  return `${minutes}:${seconds} 남음${uses > 0 ? ` · ${uses}명 사용됨` : ''}`;
}

export const secondsUntil = (expiresAt: number, now: number) => Math.max(0, Math.ceil((expiresAt - now) / 1000));

/** The status poll's answer, or null when it says nothing usable. */
export function qrStatusOf(reply: unknown): { uses: number; active: boolean } | null {
  const body = record(reply);
  const data = record(body.data);
  if (body.success !== true || typeof data.active !== 'boolean') return null;
  return { uses: Number(data.uses) || 0, active: data.active };
}
