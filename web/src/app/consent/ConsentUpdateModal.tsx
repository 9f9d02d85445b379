// The consent dialog: the legal documents still waiting for this device's (or user's) agreement, each with its
// version, date and change summary, a link to read it, and the optional diagnostics consent.
import { useCallback, useEffect, useState, type CSSProperties } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import type { Timers } from '../../services/http/timers';
import { useHalvTheme } from '../../providers/ThemeProvider';
import {
  ConsentNetworkError,
  documentsOf,
  type ConsentDocument,
  type ConsentManagerApi,
  type DocumentType,
  type PendingConsentStatus,
} from './consentManager';
import type { LegalDocumentServiceApi } from './legalDocuments';
import { formatLongDate, PolicyDetailModal } from './PolicyDetailModal';
import { TITLE_BAR_HEIGHT } from '../../ui/globalStyles';

const SHAKE_OFFSETS = [10, -10, 10, 0] as const;
const SHAKE_STEP_MS = 100;

// The diagnostics consent lives in two places: the monitoring-consent store and the log store's switch.
interface DiagnosticsConsent {
  read(): Promise<boolean>;
  write(granted: boolean): Promise<unknown>;
}

export interface ConsentDialogDeps {
  consent: Pick<
    ConsentManagerApi,
    'checkPendingConsents' | 'recordConsent' | 'shouldRequireInstallationConsent' | 'markInstallationConsentCompleted'
  >;
  documents: Pick<LegalDocumentServiceApi, 'getActiveDocument' | 'getDocumentContent'>;
  diagnostics: DiagnosticsConsent;
  openExternal(url: string): Promise<unknown>;
  timers: Timers;
}

export interface ConsentUpdateModalProps {
  visible: boolean;
  userId: string;
  onComplete(): void;
  onDecline(): void;
  deps: ConsentDialogDeps;
}

type Load =
  | { kind: 'loading' }
  | { kind: 'failed'; message: string }
  | { kind: 'ready'; status: PendingConsentStatus; listed: ConsentDocument[]; initial: boolean };

const messageOf = (error: unknown) => (error instanceof Error && error.message ? error.message : null);

// An initial consent records both policies; an update only the listed ones.
function documentsToRecord(
  load: Extract<Load, { kind: 'ready' }>,
): { versionId: string; documentType: DocumentType }[] {
  if (!load.initial) return load.listed;
  const both: { versionId: string; documentType: DocumentType }[] = [];
  if (load.status.privacyPolicy?.versionId)
    both.push({ versionId: load.status.privacyPolicy.versionId, documentType: 'privacy_policy' });
  if (load.status.termsOfService?.versionId)
    both.push({ versionId: load.status.termsOfService.versionId, documentType: 'terms_of_service' });
  for (const document of load.listed)
    if (!both.some((entry) => entry.documentType === document.documentType)) both.push(document);
  return both;
}

export function ConsentUpdateModal({ visible, userId, onComplete, onDecline, deps }: ConsentUpdateModalProps) {
  const { t, locale } = useLocale();
  const theme = useHalvTheme();
  const [load, setLoad] = useState<Load>({ kind: 'loading' });
  const [ticked, setTicked] = useState<Set<DocumentType>>(new Set());
  const [diagnostics, setDiagnostics] = useState(false);
  const [notice, setNotice] = useState<{ title: string; message: string } | null>(null);
  const [shake, setShake] = useState(0);
  const [confirmingDecline, setConfirmingDecline] = useState(false);
  const [busy, setBusy] = useState(false);
  const [viewing, setViewing] = useState<DocumentType | null>(null);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    if (!visible) return;
    let current = true;
    setLoad({ kind: 'loading' });
    setTicked(new Set());
    setNotice(null);
    setConfirmingDecline(false);
    void (async () => {
      const granted = await deps.diagnostics.read().catch(() => false);
      if (current) setDiagnostics(granted);
      try {
        const [status, installation] = await Promise.all([
          deps.consent.checkPendingConsents(userId),
          deps.consent.shouldRequireInstallationConsent(),
        ]);
        if (!current) return;
        const listed = documentsOf(status);
        if (listed.length === 0 && !installation) {
          onComplete();
          return;
        }
        const neverConsented = !status.privacyPolicy?.lastConsentedAt && !status.termsOfService?.lastConsentedAt;
        setLoad({ kind: 'ready', status, listed, initial: installation || neverConsented });
      } catch (error) {
        if (!current) return;
        const message =
          error instanceof ConsentNetworkError
            ? t('consent.update.error.offline')
            : (messageOf(error) ?? t('consent.update.error.loadFailed'));
        setLoad({ kind: 'failed', message });
      }
    })();
    return () => {
      current = false;
    };
    // Loads again each time the dialog opens or retries.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [visible, userId, attempt, deps]);

  const runShake = useCallback(() => {
    SHAKE_OFFSETS.forEach((offset, index) => deps.timers.setTimeout(() => setShake(offset), index * SHAKE_STEP_MS));
  }, [deps.timers]);

  if (!visible) return null;
  const colors = theme.colors;
  const styles = consentStyles(colors);
  const language = locale === 'en' ? 'en' : 'ko';

  if (load.kind !== 'ready') {
    return (
      <div style={styles.backdrop}>
        <div role="dialog" aria-modal="true" style={styles.card}>
          {load.kind === 'loading' ? (
            <p aria-busy="true">…</p>
          ) : (
            <div role="alert">
              <p>{load.message}</p>
              <div style={styles.buttons}>
                <button type="button" style={styles.secondary} onClick={onDecline}>
                  {t('common.later')}
                </button>
                <button type="button" style={styles.primary} onClick={() => setAttempt((n) => n + 1)}>
                  {t('common.retry')}
                </button>
              </div>
            </div>
          )}
        </div>
      </div>
    );
  }

  const listedTypes = load.listed.map((document) => document.documentType);
  const allTicked = listedTypes.every((type) => ticked.has(type));
  const tick = (type: DocumentType, on: boolean) =>
    setTicked((previous) => {
      const next = new Set(previous);
      if (on) next.add(type);
      else next.delete(type);
      return next;
    });

  const agree = async () => {
    if (!allTicked) {
      runShake();
      setNotice({ title: t('consent.error'), message: t('consent.allRequired') });
      return;
    }
    setBusy(true);
    try {
      for (const document of documentsToRecord(load)) {
        await deps.consent.recordConsent(document.versionId, document.documentType, true, userId, 'ui_dialog');
      }
      await deps.diagnostics.write(diagnostics);
      await deps.consent.markInstallationConsentCompleted();
      onComplete();
    } catch (error) {
      setNotice({ title: t('common.error'), message: messageOf(error) ?? t('consent.update.error.consentFailed') });
    } finally {
      setBusy(false);
    }
  };

  const decline = async () => {
    setBusy(true);
    try {
      for (const document of documentsToRecord(load)) {
        await deps.consent.recordConsent(document.versionId, document.documentType, false, userId, 'ui_dialog');
      }
      await deps.diagnostics.write(false);
      onDecline();
    } catch (error) {
      setNotice({ title: t('common.error'), message: messageOf(error) ?? t('consent.update.error.consentFailed') });
    } finally {
      setBusy(false);
      setConfirmingDecline(false);
    }
  };

  const badge = load.initial ? 'NEW' : 'UPDATED';
  return (
    <div style={styles.backdrop}>
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="consent-title"
        data-shake-offset={shake}
        style={{ ...styles.card, transform: `translateX(${shake}px)` }}
      >
        <h2 id="consent-title" style={{ margin: '0 0 8px' }}>
          {load.initial ? t('consent.initialConsent.title') : t('consent.update.title')}
        </h2>
        <p style={styles.muted}>{load.initial ? t('consent.initialConsent.intro') : t('consent.update.intro')}</p>

        <h3 style={styles.section}>{t('consent.requiredItems')}</h3>
        <label style={styles.row}>
          <input
            type="checkbox"
            aria-label={allTicked ? t('consent.deselectAll') : t('consent.agreeToAll')}
            checked={allTicked}
            onChange={() => setTicked(allTicked ? new Set() : new Set(listedTypes))}
          />
          <strong>{allTicked ? t('consent.deselectAll') : t('consent.agreeToAll')}</strong>
        </label>
        {load.listed.map((document) => {
          const title = document.documentType === 'terms_of_service' ? t('terms.title') : t('privacy.title');
          const summary = language === 'en' ? document.changeSummaryEn : document.changeSummaryKo;
          return (
            <div
              key={document.documentType}
              data-testid={`consent-row-${document.documentType}`}
              style={styles.documentRow}
            >
              <label style={styles.row}>
                <input
                  type="checkbox"
                  aria-label={title}
                  checked={ticked.has(document.documentType)}
                  onChange={(event) => tick(document.documentType, event.target.checked)}
                />
                <span>
                  {title} <span style={{ color: colors.error }}>{t('consent.required')}</span>{' '}
                  <span style={styles.badge}>{badge}</span>
                </span>
              </label>
              <div style={styles.detail}>
                <div>
                  {t('consent.update.newVersion')} {document.version}
                </div>
                <div>
                  {t('consent.update.effectiveDate')} {formatLongDate(document.effectiveDate, language)}
                </div>
                {!load.initial && summary && (
                  <div>
                    {t('consent.update.whatChanged')}: {summary}
                  </div>
                )}
                <button type="button" style={styles.link} onClick={() => setViewing(document.documentType)}>
                  {t('consent.viewDetails')}
                </button>
              </div>
            </div>
          );
        })}

        <h3 style={styles.section}>{t('consent.optionalItems')}</h3>
        <label style={styles.row}>
          <input
            type="checkbox"
            aria-label={t('consent.diagnostic.title')}
            checked={diagnostics}
            onChange={(event) => setDiagnostics(event.target.checked)}
          />
          <span>
            {t('consent.diagnostic.title')} <span style={styles.muted}>{t('consent.optional')}</span>
            <small style={{ ...styles.muted, display: 'block' }}>{t('consent.diagnostic.description')}</small>
          </span>
        </label>

        {notice && (
          <div role="alert" style={styles.notice}>
            <strong>{notice.title}</strong> {notice.message}
          </div>
        )}

        {confirmingDecline ? (
          <div role="alertdialog" aria-label={t('consent.update.decline')} style={styles.notice}>
            <strong>{t('consent.update.decline')}</strong>
            <p style={{ margin: '4px 0' }}>{t('consent.update.declineWarning')}</p>
            <div style={styles.buttons}>
              <button
                type="button"
                style={styles.secondary}
                disabled={busy}
                onClick={() => setConfirmingDecline(false)}
              >
                {t('quit.cancel')}
              </button>
              <button type="button" style={styles.primary} disabled={busy} onClick={() => void decline()}>
                {t('consent.update.confirmDecline')}
              </button>
            </div>
          </div>
        ) : (
          <div style={styles.buttons}>
            <button type="button" style={styles.secondary} disabled={busy} onClick={() => setConfirmingDecline(true)}>
              {t('consent.update.decline')}
            </button>
            <button
              type="button"
              data-testid="consent-agree"
              style={styles.primary}
              disabled={busy}
              onClick={() => void agree()}
            >
              {busy
                ? t('consent.update.processing')
                : load.initial
                  ? t('consent.initialConsent.agree')
                  : t('consent.update.agreeToUpdates')}
            </button>
          </div>
        )}
      </div>
      <PolicyDetailModal
        visible={viewing !== null}
        documentType={viewing ?? 'privacy_policy'}
        documents={deps.documents}
        openExternal={deps.openExternal}
        onClose={() => setViewing(null)}
        onAgree={() => viewing && tick(viewing, true)}
      />
    </div>
  );
}

function consentStyles(colors: Record<string, string>): Record<string, CSSProperties> {
  return {
    backdrop: {
      position: 'fixed',
      inset: 0,
      top: TITLE_BAR_HEIGHT,
      zIndex: 10010,
      display: 'flex',
      alignItems: 'center',
      justifyContent: 'center',
      background: colors.overlay ?? 'rgba(0,0,0,0.5)',
    },
    card: {
      width: 520,
      maxWidth: '92vw',
      maxHeight: '90vh',
      overflow: 'auto',
      padding: 24,
      borderRadius: 16,
      background: colors.surface,
      color: colors.text,
      border: `1px solid ${colors.border}`,
      transition: 'transform 100ms',
    },
    muted: { margin: 0, color: colors.textMuted },
    section: { margin: '18px 0 8px', fontSize: 15 },
    row: { display: 'flex', gap: 8, alignItems: 'flex-start', margin: '6px 0' },
    documentRow: { padding: '8px 0', borderTop: `1px solid ${colors.border}` },
    detail: { marginLeft: 26, fontSize: 13, color: colors.textMuted, display: 'grid', gap: 2 },
    badge: { fontSize: 11, padding: '1px 6px', borderRadius: 6, background: colors.primary, color: '#fff' },
    link: {
      justifySelf: 'start',
      padding: 0,
      background: 'transparent',
      border: 'none',
      color: colors.primary,
      cursor: 'pointer',
      textDecoration: 'underline',
    },
    notice: { marginTop: 12, padding: 12, borderRadius: 8, border: `1px solid ${colors.error ?? colors.border}` },
    buttons: { display: 'flex', gap: 8, justifyContent: 'flex-end', marginTop: 20 },
    secondary: {
      padding: '10px 16px',
      borderRadius: 8,
      border: `1px solid ${colors.border}`,
      background: 'transparent',
      color: colors.text,
    },
    primary: { padding: '10px 16px', borderRadius: 8, border: 'none', background: colors.primary, color: '#fff' },
  };
}
