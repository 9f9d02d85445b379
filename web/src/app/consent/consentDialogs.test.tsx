import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createLocaleState } from '../../i18n/localeState';
import { LocaleProvider } from '../../providers/LocaleProvider';
import { translate } from '../../i18n/translate';
import { getMonitoringConsent, setMonitoringConsent } from '../../services/monitoring/consent';
import { monitoringLogger } from '../../services/monitoring/monitoringLogger';
import { FakeTimers } from '../../testing/fakeTimers';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import { ConsentNetworkError, type PendingConsentStatus, type PolicyStatus } from './consentManager';
import { ConsentUpdateModal, type ConsentDialogDeps } from './ConsentUpdateModal';
import type { LegalDocument } from './legalDocuments';
import { pageDiagnosticsConsent } from './pageConsent';
import { PolicyDetailModal } from './PolicyDetailModal';
import { ThemeSelectionModal } from './ThemeSelectionModal';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const ko = (key: string) => translate('ko', key);
const flush = () =>
  act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
const memory = () => ({ get: async () => null, set: async () => undefined, remove: async () => undefined });
const wrap = (children: ReactNode) => (
  <HalvThemeProvider store={memory()}>
    <LocaleProvider state={createLocaleState(memory())}>{children}</LocaleProvider>
  </HalvThemeProvider>
);

const policy = (versionId: string, lastConsentedAt: string | null, needsReconsent = true): PolicyStatus => ({
  needsReconsent,
  versionId,
  currentVersion: '2.0',
  effectiveDate: '2026-03-01',
  changeSummaryKo: '보관 기간 변경',
  lastConsentedAt,
});

function setup(status: PendingConsentStatus | Error, diagnosticsGranted = true) {
  const recorded: unknown[][] = [];
  const diagnosticsWrites: boolean[] = [];
  const timers = new FakeTimers();
  const deps: ConsentDialogDeps = {
    consent: {
      checkPendingConsents: async () => {
        if (status instanceof Error) throw status;
        return status;
      },
      recordConsent: async (...args: unknown[]) => void recorded.push(args),
      shouldRequireInstallationConsent: async () => false,
      markInstallationConsentCompleted: async () => true,
    },
    documents: {
      getActiveDocument: async () => ({ version: '2.0', effectiveDate: '2026-03-01' }),
      getDocumentContent: () => '',
    },
    diagnostics: {
      read: async () => diagnosticsGranted,
      write: async (granted) => void diagnosticsWrites.push(granted),
    },
    openExternal: async () => undefined,
    timers,
  };
  const outcome: string[] = [];
  render(
    wrap(
      <ConsentUpdateModal
        visible
        userId="teacher-7"
        deps={deps}
        onComplete={() => outcome.push('complete')}
        onDecline={() => outcome.push('decline')}
      />,
    ),
  );
  return { recorded, diagnosticsWrites, timers, outcome };
}

const checkbox = (label: string) => screen.getByRole('checkbox', { name: label }) as HTMLInputElement;

describe('consent dialog', () => {
  it.each([
    ['initial', null, 'consent.initialConsent.title', 'consent.initialConsent.agree', 'NEW'],
    ['update', '2025-01-01', 'consent.update.title', 'consent.update.agreeToUpdates', 'UPDATED'],
  ])('%s consent uses its own texts', async (_name, last, title, agree, badge) => {
    setup({ privacyPolicy: policy('p2', last), termsOfService: policy('t2', last) });
    await flush();
    expect(screen.getByRole('heading', { name: ko(title) })).toBeTruthy();
    expect(screen.getByRole('button', { name: ko(agree) })).toBeTruthy();
    expect(screen.getAllByText(badge)).toHaveLength(2);
    expect(screen.queryAllByText(/보관 기간 변경/)).toHaveLength(last ? 2 : 0);
  });

  it('shakes and records nothing while a required box is unticked; agreeing records each and the diagnostics choice', async () => {
    const { recorded, diagnosticsWrites, timers, outcome } = setup({
      privacyPolicy: policy('p2', null),
      termsOfService: policy('t2', null),
    });
    await flush();
    const card = screen.getByRole('dialog');
    expect(checkbox(ko('consent.diagnostic.title')).checked).toBe(true);
    fireEvent.click(checkbox(ko('privacy.title')));
    fireEvent.click(screen.getByRole('button', { name: ko('consent.initialConsent.agree') }));
    await flush();
    act(() => timers.advance(0));
    expect(card.dataset.shakeOffset).toBe('10');
    act(() => timers.advance(100));
    expect(card.dataset.shakeOffset).toBe('-10');
    act(() => timers.advance(300));
    expect(card.dataset.shakeOffset).toBe('0');
    expect(screen.getByRole('alert').textContent).toContain(ko('consent.allRequired'));
    expect(recorded).toEqual([]);

    fireEvent.click(checkbox(ko('terms.title')));
    expect(screen.getByRole('checkbox', { name: ko('consent.deselectAll') })).toBeTruthy();
    fireEvent.click(checkbox(ko('consent.diagnostic.title')));
    fireEvent.click(screen.getByRole('button', { name: ko('consent.initialConsent.agree') }));
    await flush();
    expect(recorded).toEqual([
      ['p2', 'privacy_policy', true, 'teacher-7', 'ui_dialog'],
      ['t2', 'terms_of_service', true, 'teacher-7', 'ui_dialog'],
    ]);
    expect(diagnosticsWrites).toEqual([false]);
    expect(outcome).toEqual(['complete']);
  });

  it('declining after the warning records two refusals and turns diagnostics off', async () => {
    const { recorded, diagnosticsWrites, outcome } = setup({
      privacyPolicy: policy('p2', '2025-01-01'),
      termsOfService: policy('t2', '2025-01-01'),
    });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: ko('consent.update.decline') }));
    expect(screen.getByText(ko('consent.update.declineWarning'))).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: ko('consent.update.confirmDecline') }));
    await flush();
    expect(recorded.map((args) => args.slice(0, 3))).toEqual([
      ['p2', 'privacy_policy', false],
      ['t2', 'terms_of_service', false],
    ]);
    expect(diagnosticsWrites).toEqual([false]);
    expect(outcome).toEqual(['decline']);
  });

  it('says the user is offline when the service cannot be reached, else shows the failure', async () => {
    setup(new ConsentNetworkError('fetch failed'));
    await flush();
    expect(screen.getByRole('alert').textContent).toContain(ko('consent.update.error.offline'));
    cleanup();
    setup(new Error('HTTP error! status: 500 Internal Server Error'));
    await flush();
    expect(screen.getByRole('alert').textContent).toContain('HTTP error! status: 500');
    expect(screen.getByRole('button', { name: ko('common.retry') })).toBeTruthy();
  });

  it('the page writes the diagnostics choice to the consent store and the log store', async () => {
    const logStore = vi.spyOn(monitoringLogger, 'setConsent').mockResolvedValue(undefined);
    await setMonitoringConsent(true);
    await pageDiagnosticsConsent.write(false);
    expect(await getMonitoringConsent()).toBe(false);
    expect(logStore).toHaveBeenCalledWith(false);
  });
});

describe('policy viewer', () => {
  const hostile = [
    '# 개인정보 처리방침',
    '<script>window.__pwned = 1</script>',
    '<img src=x onerror="window.__pwned = 2">',
    '[home](https://example.test/a) [bad](javascript:window.__pwned=3) [file](file:///etc/passwd)',
    '| a | b |\n|---|---|\n| `x` | **y** |',
  ].join('\n\n');

  it('renders raw HTML as text and opens only http(s) links outside the page', async () => {
    const opened: string[] = [];
    const document: LegalDocument = { version: '3.1', effectiveDate: '2026-03-01', contentKo: hostile };
    render(
      wrap(
        <PolicyDetailModal
          visible
          documentType="privacy_policy"
          documents={{ getActiveDocument: async () => document, getDocumentContent: (d) => d.contentKo ?? '' }}
          openExternal={async (url) => void opened.push(url)}
          onClose={() => undefined}
          onAgree={() => undefined}
        />,
      ),
    );
    await flush();
    const content = screen.getByTestId('policy-content');
    expect(content.querySelector('script, img, [onerror]')).toBeNull();
    expect(content.textContent).toContain('<script>window.__pwned = 1</script>');
    expect(content.textContent).toContain('<img src=x onerror="window.__pwned = 2">');
    expect(content.querySelector('table code')?.textContent).toBe('x');
    const links = [...content.querySelectorAll('a')];
    expect(links.map((link) => link.getAttribute('href'))).toEqual(['https://example.test/a']);
    const before = window.location.href;
    fireEvent.click(links[0]);
    expect(opened).toEqual(['https://example.test/a']);
    expect(window.location.href).toBe(before);
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
    expect(screen.getByText(/3\.1 \| /)).toBeTruthy();
  });
});

describe('theme selection', () => {
  it('switches the palette at once and confirms', async () => {
    const confirmed = vi.fn();
    render(wrap(<ThemeSelectionModal visible onConfirm={confirmed} />));
    await flush(); // the stored palette has loaded
    const chip = screen
      .getAllByRole('radio')
      .find((element) => element.getAttribute('data-palette-chip') === 'midnight')!;
    fireEvent.click(chip);
    await flush();
    expect(chip.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: ko('themeSelection.confirm') }));
    expect(confirmed).toHaveBeenCalledOnce();
  });
});
