// One legal document in a full-window page: version and date, the Markdown content, and an agree button.
import { useCallback, useEffect, useState, type MouseEvent } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { useHalvTheme } from '../../providers/ThemeProvider';
import type { DocumentType } from './consentManager';
import type { LegalDocument, LegalDocumentServiceApi } from './legalDocuments';
import { isExternalLink, renderMarkdown } from './markdown';
import { TITLE_BAR_HEIGHT } from '../../ui/globalStyles';

export interface PolicyDetailModalProps {
  visible: boolean;
  documentType: DocumentType;
  documents: Pick<LegalDocumentServiceApi, 'getActiveDocument' | 'getDocumentContent'>;
  openExternal(url: string): Promise<unknown>;
  onClose(): void;
  onAgree?(): void;
}

export function formatLongDate(date: string, locale: string): string {
  const parsed = new Date(date);
  if (Number.isNaN(parsed.getTime())) return date;
  return new Intl.DateTimeFormat(locale === 'en' ? 'en-US' : 'ko-KR', {
    year: 'numeric',
    month: 'long',
    day: 'numeric',
  }).format(parsed);
}

export function PolicyDetailModal({
  visible,
  documentType,
  documents,
  openExternal,
  onClose,
  onAgree,
}: PolicyDetailModalProps) {
  const { t, locale } = useLocale();
  const theme = useHalvTheme();
  const language = locale === 'en' ? 'en' : 'ko';
  const [document, setDocument] = useState<LegalDocument | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    if (!visible) return;
    let current = true;
    setDocument(null);
    setError(null);
    documents.getActiveDocument(documentType, language).then(
      (loaded) => current && setDocument(loaded),
      (failure: unknown) =>
        current && setError(failure instanceof Error && failure.message ? failure.message : 'Failed to load document'),
    );
    return () => {
      current = false;
    };
  }, [visible, documentType, language, documents, attempt]);

  // Links never navigate the application's page: http(s) ones open in the system browser, others do nothing.
  const onContentClick = useCallback(
    (event: MouseEvent<HTMLDivElement>) => {
      const anchor = (event.target as Element).closest?.('a');
      if (!anchor) return;
      event.preventDefault();
      const href = anchor.getAttribute('href');
      if (isExternalLink(href))
        void openExternal(href).catch((failure: unknown) =>
          console.warn('[PolicyDetailModal] Failed to open link:', failure),
        );
    },
    [openExternal],
  );

  if (!visible) return null;
  const colors = theme.colors;
  const title = documentType === 'terms_of_service' ? t('terms.title') : t('privacy.title');
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label={title}
      style={{
        position: 'fixed',
        inset: 0,
        top: TITLE_BAR_HEIGHT,
        zIndex: 10020,
        display: 'flex',
        flexDirection: 'column',
        background: colors.background,
        color: colors.text,
      }}
    >
      <header
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 12,
          padding: '12px 20px',
          borderBottom: `1px solid ${colors.border}`,
        }}
      >
        <button
          type="button"
          onClick={onClose}
          style={{ background: 'transparent', border: 'none', color: colors.text, cursor: 'pointer' }}
        >
          ← {t('common.back')}
        </button>
        <h2 style={{ margin: 0, fontSize: 18 }}>{title}</h2>
      </header>
      <div style={{ flex: 1, overflow: 'auto', padding: '16px 24px' }}>
        {error !== null ? (
          <div role="alert">
            <p>{error}</p>
            <button type="button" onClick={() => setAttempt((n) => n + 1)}>
              {t('common.retry')}
            </button>
          </div>
        ) : document === null ? (
          <p aria-busy="true">…</p>
        ) : (
          <>
            <p style={{ color: colors.textMuted, margin: '0 0 12px' }}>
              {t('legal.version')} {document.version} | {t('legal.effectiveDate')}{' '}
              {formatLongDate(document.effectiveDate, language)}
            </p>
            <div
              data-testid="policy-content"
              className="policy-markdown"
              onClick={onContentClick}
              style={{ lineHeight: 1.6 }}
              dangerouslySetInnerHTML={{ __html: renderMarkdown(documents.getDocumentContent(document, language)) }}
            />
            <style>
              {
                '.policy-markdown code,.policy-markdown pre{font-family:monospace}.policy-markdown table{border-collapse:collapse}.policy-markdown td,.policy-markdown th{border:1px solid currentColor;padding:4px 8px}'
              }
            </style>
          </>
        )}
      </div>
      {onAgree && (
        <footer
          style={{ padding: 16, borderTop: `1px solid ${colors.border}`, display: 'flex', justifyContent: 'flex-end' }}
        >
          <button
            type="button"
            onClick={() => {
              onAgree();
              onClose();
            }}
            style={{ padding: '10px 20px', borderRadius: 8, border: 'none', background: colors.primary, color: '#fff' }}
          >
            {t('consent.agree')}
          </button>
        </footer>
      )}
    </div>
  );
}
