// A shared link's stored sign-in as the replayer runs it: the link's user name and password typed into its form
// fields and its submit pressed, on its sign-in page's own host only. The password never enters the session: the
// replayer takes it apart, as it does for a saved sign-in.
import type { RecordedAction, RecordedSession, TargetInfo } from '../scripts';

/** The sign-in settings a shared link opens a tab with. */
export interface LinkSignIn {
  loginPageUrl: string;
  username?: string;
  password?: string;
  homePageUrl: string;
  timing?: unknown;
  formSelectors?: unknown;
}

// The service keeps a wait before the form is filled, for pages that build their form late; a minute at most.
const MAX_DELAY_MS = 60_000;

export function linkSignInDelayMs(timing: unknown): number {
  const delay = (timing as { delayMs?: unknown } | null | undefined)?.delayMs;
  return typeof delay === 'number' && Number.isFinite(delay) && delay > 0 ? Math.min(delay, MAX_DELAY_MS) : 0;
}

const selectorOf = (selectors: unknown, key: string): string | null => {
  const value = (selectors as Record<string, unknown> | null | undefined)?.[key];
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
};

// The replayer finds elements by what they look like rather than by selector alone: an id or a name selector
// becomes the element's id or name, which picks it out among look-alike fields.
function targetOf(selector: string | null, fallback: TargetInfo): TargetInfo {
  const id = selector?.match(/^#([A-Za-z][\w-]*)$/);
  if (id) return { ...fallback, id: id[1] };
  const name = selector?.match(/^(?:[a-z]+)?\[name=["']?([^"'\]]+)["']?\]$/i);
  if (name) return { ...fallback, name: name[1] };
  return fallback;
}

function action(type: RecordedAction['type'], selector: string | null, fallback: TargetInfo): RecordedAction {
  return { type, timestamp: 0, selectors: selector ? [selector] : [], targetInfo: targetOf(selector, fallback) };
}

/** The replayer's session for a link's sign-in; null when its sign-in page is not an http(s) address. */
export function linkSignInSession(signIn: LinkSignIn): RecordedSession | null {
  let page: URL;
  try {
    page = new URL(signIn.loginPageUrl);
  } catch {
    return null;
  }
  if (page.protocol !== 'http:' && page.protocol !== 'https:') return null;
  const selectors = signIn.formSelectors;
  const actions: RecordedAction[] = [];
  if (signIn.username) {
    actions.push({
      ...action('input', selectorOf(selectors, 'username'), { tagName: 'INPUT', type: 'text' }),
      value: signIn.username,
      valueType: 'literal',
    });
  }
  actions.push({
    ...action('input', selectorOf(selectors, 'password'), { tagName: 'INPUT', type: 'password' }),
    valueType: 'password',
  });
  actions.push(action('click', selectorOf(selectors, 'submit'), { tagName: 'UNKNOWN', type: 'submit' }));
  return {
    schemaVersion: 2,
    engineVersion: 'orvel-form-v2',
    id: `link-${page.hostname}`,
    url: page.href,
    domain: page.hostname.toLowerCase(),
    createdAt: 0,
    actions,
    formInfo: { hasPassword: true, hasCaptcha: false, hasExternalAuth: false },
  };
}
