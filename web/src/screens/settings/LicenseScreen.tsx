// The open-source notices: the notices file of the page's own origin, shown in chunks of 100 lines, 500 at first and
// 500 more each time the end of the list comes into view. An empty file, or a page served in its place, gives way
// to the built-in notice.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { realTimers, type Timers } from '../../services/http/timers';
import { isUsableNotices, moreNotices, noticeChunks, NOTICES_FIRST_LINES } from './settingsFormat';

export const NOTICES_PATH = '/THIRD-PARTY-LICENSES.txt';
const MORE_DELAY_MS = 100;

export const BUILT_IN_NOTICES = [
  'Tovanta — open-source notices',
  '',
  'This application includes open-source software. The full notices file could not be loaded;',
  'it is shipped with the application as THIRD-PARTY-LICENSES.txt.',
].join('\n');

/** The notices file as text; XHR, since the shell's custom scheme does not serve fetch(). */
export function loadNoticesText(url: string = NOTICES_PATH): Promise<string> {
  return new Promise((resolve) => {
    const request = new XMLHttpRequest();
    request.open('GET', `${url}?t=${Date.now()}`);
    request.setRequestHeader('Cache-Control', 'no-cache');
    request.onload = () => resolve(request.status === 200 || request.status === 0 ? request.responseText : '');
    request.onerror = () => resolve('');
    request.send();
  });
}

export function LicenseScreen({
  canGoBack,
  goBack,
  load = loadNoticesText,
  timers = realTimers,
}: {
  canGoBack: boolean;
  goBack(): void;
  load?: () => Promise<string>;
  timers?: Timers;
}) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const [lines, setLines] = useState<string[] | null>(null);
  const [shown, setShown] = useState(NOTICES_FIRST_LINES);
  const endRef = useRef<HTMLDivElement>(null);
  const pending = useRef<unknown>(null);

  useEffect(() => {
    let live = true;
    void load()
      .catch(() => '')
      .then((text) => {
        if (live) setLines((isUsableNotices(text) ? text : BUILT_IN_NOTICES).split(/\r?\n/));
      });
    return () => {
      live = false;
    };
  }, [load]);

  const total = lines?.length ?? 0;
  const showMore = useCallback(() => {
    if (pending.current !== null) return;
    pending.current = timers.setTimeout(() => {
      pending.current = null;
      setShown((current) => moreNotices(current, total));
    }, MORE_DELAY_MS);
  }, [timers, total]);

  useEffect(() => () => void (pending.current !== null && timers.clearTimeout(pending.current)), [timers]);

  useEffect(() => {
    const end = endRef.current;
    if (!end || typeof IntersectionObserver === 'undefined' || shown >= total) return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((entry) => entry.isIntersecting)) showMore();
    });
    observer.observe(end);
    return () => observer.disconnect();
  }, [showMore, shown, total]);

  return (
    <div
      data-testid="screen-License"
      data-route="License"
      style={{ flex: 1, display: 'flex', flexDirection: 'column', minHeight: 0, background: theme.colors.background }}
    >
      <header
        style={{ display: 'flex', alignItems: 'center', gap: 12, padding: '16px 24px', color: theme.colors.text }}
      >
        {canGoBack && (
          <button type="button" aria-label={t('common.back')} onClick={goBack}>
            ←
          </button>
        )}
        <h1 style={{ margin: 0, fontSize: 22 }}>{t('settings.about.licenses')}</h1>
      </header>
      <div style={{ flex: 1, overflow: 'auto', padding: '0 24px 24px', color: theme.colors.text }}>
        {lines === null ? (
          <div>{t('common.loading')}</div>
        ) : (
          <>
            {noticeChunks(lines, shown).map((chunk, index) => (
              <pre
                key={index}
                data-testid="license-chunk"
                style={{ margin: 0, fontFamily: 'monospace', fontSize: 12, whiteSpace: 'pre-wrap' }}
              >
                {chunk.join('\n')}
              </pre>
            ))}
            {shown < total && (
              <div ref={endRef} style={{ padding: 12, display: 'flex', gap: 12, alignItems: 'center' }}>
                <span data-testid="license-progress">
                  {Math.min(shown, total)} / {total}
                </span>
                <button type="button" data-testid="license-more" onClick={showMore}>
                  ↓
                </button>
              </div>
            )}
          </>
        )}
      </div>
    </div>
  );
}
