// The teacher's clipboard link suggestion: every 2 s the clipboard's text is read; a new text that is a web link is
// offered unless it was accepted before (compared without scheme, case and trailing slashes) or this very text was
// dismissed. Nothing is read while a suggestion shows or after "don't show again" for this class. Free of React.
import { isParsableUrl, parseHostLike } from '../../../../browser/collections/urlHelpers';
import type { Timers } from '../../../../services/http/timers';

export const CLIPBOARD_POLL_MS = 2_000;
export const SUGGESTION_MS = 10_000;
export const CLIPBOARD_TEXTS = {
  title: '클립보드에서 URL 감지',
  share: '공유',
  dontShowAgain: '이 수업에서 더 이상 보지 않기',
  noStudents: '학생이 없습니다.',
} as const;

export const normalizeSuggestion = (text: string) =>
  text
    .trim()
    .toLowerCase()
    .replace(/^https?:\/\//, '')
    .replace(/\/+$/, '');

/** A single web address: http(s) with a host, or a bare host name or IPv4 address. */
export function isWebLink(text: string): boolean {
  const trimmed = text.trim();
  if (!trimmed || /\s/.test(trimmed)) return false;
  if (/^https?:\/\//i.test(trimmed)) {
    if (!isParsableUrl(trimmed)) return false;
    return new URL(trimmed).hostname !== '';
  }
  return parseHostLike(trimmed) !== null;
}

export interface ClipboardWatchDeps {
  read(): Promise<string>;
  timers: Timers;
  onSuggest(text: string): void;
}

export function createClipboardWatch(deps: ClipboardWatchDeps) {
  const accepted = new Set<string>();
  const dismissed = new Set<string>();
  let lastText: string | null = null;
  let showing = false;
  let off = false;
  let timer: unknown = null;
  let running = false;

  const check = async () => {
    if (showing || off) return;
    let text: string;
    try {
      text = (await deps.read()) ?? '';
    } catch {
      return; // an empty clipboard or one without text
    }
    if (text === lastText || showing || off) return;
    lastText = text;
    if (!isWebLink(text) || accepted.has(normalizeSuggestion(text)) || dismissed.has(text)) return;
    showing = true;
    deps.onSuggest(text.trim());
  };
  const loop = () => {
    timer = deps.timers.setTimeout(() => {
      void check().finally(() => running && loop());
    }, CLIPBOARD_POLL_MS);
  };
  return {
    start(): void {
      if (running) return;
      running = true;
      loop();
    },
    stop(): void {
      running = false;
      if (timer !== null) deps.timers.clearTimeout(timer);
      timer = null;
    },
    accept(text: string, forThisClass = false): void {
      accepted.add(normalizeSuggestion(text));
      if (forThisClass) off = true;
      showing = false;
    },
    dismiss(text: string, forThisClass = false): void {
      dismissed.add(text);
      if (forThisClass) off = true;
      showing = false;
    },
  };
}
