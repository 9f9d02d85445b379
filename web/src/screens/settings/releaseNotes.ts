// The release notes of the running version, from the release host's archive ("/archive/v" + version + ".json"):
// per language ("ko", "en", "ja", "zh") a summary, sections with items and a notice.
import { currentServiceEndpoints } from '../../services/endpoints';
import { serviceFetch } from '../../services/http/api';

export const RELEASE_NOTE_LANGUAGES = ['ko', 'en', 'ja', 'zh'] as const;

export interface ReleaseNotes {
  summary: string;
  sections: { title: string; items: string[] }[];
  notice: string;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

function notesOf(value: unknown): ReleaseNotes | null {
  if (!value || typeof value !== 'object') return null;
  const entry = value as Record<string, unknown>;
  const sections = Array.isArray(entry.sections)
    ? entry.sections.flatMap((section: unknown) => {
        if (!section || typeof section !== 'object') return [];
        const { title, items } = section as Record<string, unknown>;
        const lines = Array.isArray(items) ? items.filter((item): item is string => typeof item === 'string') : [];
        return [{ title: text(title), items: lines }];
      })
    : [];
  const notes = { summary: text(entry.summary), sections, notice: text(entry.notice) };
  return notes.summary || notes.sections.length > 0 || notes.notice ? notes : null;
}

/** The notes in the interface's language, else in the first language the file has; null when it has none. */
export function releaseNotesFor(body: unknown, locale: string): ReleaseNotes | null {
  if (!body || typeof body !== 'object') return null;
  const notes = (body as Record<string, unknown>).notes;
  if (!notes || typeof notes !== 'object') return null;
  const byLanguage = notes as Record<string, unknown>;
  for (const language of [locale, ...RELEASE_NOTE_LANGUAGES]) {
    const found = notesOf(byLanguage[language]);
    if (found) return found;
  }
  return null;
}

export function releaseNotesUrl(releaseUrl: string, version: string): string {
  return `${releaseUrl}/archive/v${encodeURIComponent(version)}.json`;
}

/** The release host's file for a version; null when it is missing or unreadable. */
export async function fetchReleaseNotes(version: string): Promise<unknown> {
  const response = await serviceFetch(releaseNotesUrl(currentServiceEndpoints().releaseUrl, version), {
    method: 'GET',
  });
  if (!response.ok) return null;
  try {
    return JSON.parse(await response.text()) as unknown;
  } catch {
    return null;
  }
}
