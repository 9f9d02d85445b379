// The page-message protocol between the injected page scripts and the application, and the recorded sign-in.

export const AUTOLOGIN_CHANNEL = 'halvorn-autologin-v2';

/** What every script posts through the page-to-host channel, as JSON text. @internal */
export interface PageEnvelope {
  channel: typeof AUTOLOGIN_CHANNEL;
  message: PageMessage;
}

export interface FailedAction {
  index: number;
  type: string;
  error: string;
}

export type PageMessage =
  | { type: '__LOGIN_FORM_DETECTED__'; hasForm: true; isMultiStep: boolean }
  | { type: '__ACTION_RECORDING_COMPLETE__'; session: RecordedSession }
  | { type: '__ACTION_RECORDING_INVALIDATED__' }
  | {
      type: '__ACTION_REPLAY_COMPLETE__' | '__ACTION_REPLAY_FAILED__';
      successCount: number;
      totalActions: number;
      failedAction: FailedAction | null;
    }
  | { type: '__GOOGLE_OAUTH_DETECTED__'; url: string; originalSelector: string | null }
  | { type: '__EXTERNAL_AUTH_REQUIRED__' | '__EXTERNAL_AUTH_RECORDING_RESUMED__' }
  | { type: '__TOAST_ACTION__'; action: 'confirm' | 'cancel'; toastType: 'save' | 'autofill' }
  | { type: '__PIN_ACTION__'; action: 'submit' | 'cancel'; mode: 'setup' | 'verify'; pin?: string };

export interface TargetInfo {
  tagName: string;
  id?: string;
  name?: string;
  className?: string;
  textContent?: string;
  placeholder?: string;
  type?: string;
  role?: string;
  autocomplete?: string;
  ariaLabel?: string;
  labelText?: string;
  checked?: boolean;
  dataAttributes?: Record<string, string>;
}

export interface RecordedAction {
  type: 'click' | 'input' | 'select' | 'toggle' | 'external_auth';
  timestamp: number;
  selectors: string[];
  targetInfo: TargetInfo;
  value?: string;
  valueType?: 'password' | 'literal';
  checked?: boolean;
  selectedOption?: { index: number; value: string; text: string };
  externalAuthInfo?: { provider: 'google'; triggerUrl: string; originalButtonSelector: string | null };
}

interface PortalChoice {
  value: string;
  text: string;
}

export interface RecordedSession {
  schemaVersion: 2;
  engineVersion: 'orvel-form-v2';
  id: string;
  url: string;
  domain: string;
  createdAt: number;
  actions: RecordedAction[];
  formInfo: {
    hasPassword: boolean;
    hasCaptcha: boolean;
    hasExternalAuth: boolean;
    externalAuthProvider?: 'google';
    loginButtonSelector?: string;
  };
  adapter?: 'hi-learning';
  adapterData?: {
    school: { code: string; name: string; address: string } | null;
    grade: PortalChoice | null;
    class: PortalChoice | null;
    number: PortalChoice | null;
  };
}

const filled = (value: unknown): boolean => typeof value === 'string' && value !== '';

// Whether a recording can sign in on its own: a password (the recorded one, or `storedPassword` when the password is
// kept apart from the session), and something besides it: the school portal's school and grade, class and number,
// or any other filled input.
export function isSessionComplete(session: unknown, storedPassword?: string): boolean {
  if (typeof session !== 'object' || session === null) return false;
  const { schemaVersion, actions, adapter, adapterData } = session as Partial<RecordedSession>;
  if (schemaVersion !== 2 || !Array.isArray(actions)) return false;
  const inputs = actions.filter((a): a is RecordedAction => !!a && a.type === 'input');
  const hasPassword =
    storedPassword !== undefined
      ? filled(storedPassword)
      : inputs.some((a) => a.valueType === 'password' && filled(a.value));
  if (!hasPassword) return false;
  if (adapter === 'hi-learning') {
    const data = adapterData;
    return (
      !!data &&
      filled(data.school?.code) &&
      filled(data.school?.name) &&
      filled(data.grade?.text) &&
      filled(data.class?.text) &&
      filled(data.number?.text)
    );
  }
  return inputs.some((a) => a.valueType !== 'password' && filled(a.value));
}
