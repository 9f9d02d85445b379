// Builders of the page scripts that the in-app browser injects into visited pages: the sign-in form detector, the
// sign-in recorder and its replayer. Each returns the text of one self-contained script; every value goes in as a
// JSON literal, so that no recorded text or password can end a string early or change the script.
import { ACCOUNT_SIGN_IN_HOST, ACCOUNT_SIGN_IN_PATHS, SCHOOL_PORTAL_HOST, SEARCH_SERVICE_DOMAIN } from '../hosts';
import candidateRule from './candidateRule.page.js?raw';
import detector from './detector.page.js?raw';
import recorder from './recorder.page.js?raw';
import replayer from './replayer.page.js?raw';
import { AUTOLOGIN_CHANNEL } from './session';

export { isSessionComplete } from './session';
export type { RecordedAction, RecordedSession, TargetInfo } from './session';

// A JavaScript literal of `value`. JSON is a JavaScript literal except for the two line separators in older
// engines; "</" is escaped as well so that the text can also sit inside an inline script element.
function literal(value: unknown): string {
  return (JSON.stringify(value) ?? 'null')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029')
    .replace(/<\//g, '<\\/');
}

export const call = (source: string, args: unknown[]) =>
  `${source.trim().replace(/;$/, '')}(${args.map(literal).join(', ')});`;

export function getAutoLoginDetectionScript(): string {
  return call(detector, [AUTOLOGIN_CHANNEL]);
}

export function getV2ActionRecorderScript(): string {
  return call(recorder, [
    {
      channel: AUTOLOGIN_CHANNEL,
      schoolPortalHost: SCHOOL_PORTAL_HOST.toLowerCase(),
      accountHost: ACCOUNT_SIGN_IN_HOST.toLowerCase(),
      searchDomain: SEARCH_SERVICE_DOMAIN.toLowerCase(),
      accountPaths: ACCOUNT_SIGN_IN_PATHS,
    },
  ]);
}

export type ReplayerScript = { ok: true; script: string } | { ok: false; error: string };

// The replayer for one recorded session (its JSON text) with the stored password. It runs only on `allowedHost`,
// the host the sign-in belongs to: without one nothing is built, since the script would type the password into
// whatever page the tab shows by then.
export function getV2ActionReplayerScript(sessionJson: string, password: string, allowedHost: string): ReplayerScript {
  const host = typeof allowedHost === 'string' ? allowedHost.trim().toLowerCase() : '';
  if (host === '') return { ok: false, error: 'Auto-login replay refused: no allowed host' };
  let session: unknown;
  try {
    session = JSON.parse(sessionJson);
  } catch {
    // The parser's message may quote the text, and the text may hold a password.
    return { ok: false, error: 'Auto-login replay refused: session is not JSON' };
  }
  const source = replayer.replace('/*__CHOOSE_CANDIDATE__*/', () => candidateRule.trim());
  return { ok: true, script: call(source, [session, String(password ?? ''), host, AUTOLOGIN_CHANNEL]) };
}
