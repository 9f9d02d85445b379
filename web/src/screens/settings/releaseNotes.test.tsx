// The release notes: which language's notes the about tab shows, what a malformed file yields, and the tab asking
// the release host for the running version's file.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import { AppServicesProvider, type AppServices } from '../../ui/appServices/appServices';
import { AboutTab } from './GeneralSettings';
import { releaseNotesFor, releaseNotesUrl } from './releaseNotes';
import type { SettingsDeps } from './settingsDeps';

afterEach(cleanup);

const KO = { summary: '요약', sections: [{ title: '개선', items: ['하나', 2, '둘'] }], notice: '알림' };
const EN = { summary: 'Summary', sections: [], notice: '' };

describe('release notes file', () => {
  it.each([
    ['the interface language', { notes: { ko: KO, en: EN } }, 'en', 'Summary'],
    ['Korean when the language is missing', { notes: { ko: KO, ja: EN } }, 'en', '요약'],
    ['the first listed language otherwise', { notes: { zh: EN } }, 'ko', 'Summary'],
    ['skipping empty entries', { notes: { en: { summary: '', sections: 'x' }, ko: KO } }, 'en', '요약'],
  ])('shows %s', (_, body, locale, summary) => {
    expect(releaseNotesFor(body, locale)?.summary).toBe(summary);
  });

  it.each([null, 'text', {}, { notes: null }, { notes: { ko: 'plain' } }, { notes: { fr: KO } }])(
    'has nothing to show for %j',
    (body) => expect(releaseNotesFor(body, 'ko')).toBeNull(),
  );

  it('keeps only text items and builds the archive path of the version', () => {
    expect(releaseNotesFor({ notes: { ko: KO } }, 'ko')?.sections).toEqual([{ title: '개선', items: ['하나', '둘'] }]);
    expect(releaseNotesUrl('http://127.0.0.1:9', '0.7.0')).toBe('http://127.0.0.1:9/archive/v0.7.0.json');
  });
});

describe('about tab', () => {
  it('asks for the notes of the running version and shows them', async () => {
    const releaseNotes = vi.fn(async () => ({ notes: { ko: KO } }));
    const deps = {
      appVersion: async () => '1.2.3',
      releaseNotes,
      buildDate: undefined,
      log: { warn: vi.fn(), error: vi.fn() },
    } as unknown as SettingsDeps;
    const services = { navigation: { navigate: vi.fn() } } as unknown as AppServices;
    const memory = { get: async () => null, set: async () => undefined, remove: async () => undefined };
    const view = render(
      <HalvThemeProvider store={memory}>
        <AppServicesProvider services={services}>
          <AboutTab deps={deps} />
        </AppServicesProvider>
      </HalvThemeProvider>,
    );
    await act(async () => undefined);
    expect(releaseNotes).toHaveBeenCalledWith('1.2.3');
    expect(view.getByTestId('settings-version').textContent).toBe('1.2.3');
    const shown = view.getByTestId('settings-release-notes');
    expect(shown.textContent).toContain('요약');
    expect([...shown.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['하나', '둘']);
  });
});
