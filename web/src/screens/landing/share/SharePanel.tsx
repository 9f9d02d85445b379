// The teacher's share panel: the student sidebar, the tab bar and the active tab, a close button, and one notice at
// a time at its top. Tabs whose content lives in areas not built yet show their title only.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { Timers } from '../../../services/http/timers';
import { ShareSidebar, type ShareSidebarProps } from './ShareSidebar';
import { useShareSelection } from './ShareSelection';
import { SHARE_TABS, type ShareTab } from './shareStatus';
import type { NoticeType } from './ShareFileTab';

type T = (key: string, values?: Record<string, unknown>) => string;

export const NOTICE_MS = 2_600;
export const PANEL_MAX_WIDTH = 1100;
export const FULL_WINDOW_BELOW = 768;
const COLLECT_FALLBACK = '파일 수집';
const NOTICE_COLORS: Record<NoticeType, string> = {
  success: '#16A34A',
  error: '#DC2626',
  warning: '#D97706',
  info: '#2563EB',
};

export function tabLabel(tab: ShareTab, t: T): string {
  const key = `shareModal.tab.${tab}`;
  const text = t(key);
  return tab === 'collectFile' && (!text || text === key) ? COLLECT_FALLBACK : text;
}

export interface Notice {
  type: NoticeType;
  message: string;
  id: number;
}

/** One notice at a time: a new one replaces the old; each goes after its time or a tap. */
export function useNotice(timers: Timers, ms = NOTICE_MS) {
  const [notice, setNotice] = useState<Notice | null>(null);
  const timer = useRef<unknown>(null);
  const seq = useRef(0);
  const clear = () => {
    if (timer.current !== null) timers.clearTimeout(timer.current);
    timer.current = null;
    setNotice(null);
  };
  const show = (type: NoticeType, message: string) => {
    if (timer.current !== null) timers.clearTimeout(timer.current);
    const id = ++seq.current;
    setNotice({ type, message, id });
    timer.current = timers.setTimeout(() => {
      timer.current = null;
      setNotice((current) => (current?.id === id ? null : current));
    }, ms);
  };
  useEffect(
    () => () => {
      if (timer.current !== null) timers.clearTimeout(timer.current);
    },
    [timers],
  );
  return { notice, show, clear };
}

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return width;
}

export interface SharePanelProps {
  groups: ShareSidebarProps['groups'];
  timers: Timers;
  /** The content of the tabs that are built, by tab; the notice function reports their outcome. */
  renderTab(tab: ShareTab, notify: (type: NoticeType, message: string) => void): ReactNode | null;
  onClose(): void;
  t: T;
}

export function SharePanel({ groups, timers, renderTab, onClose, t }: SharePanelProps) {
  const selection = useShareSelection();
  const { notice, show, clear } = useNotice(timers);
  const full = useWindowWidth() < FULL_WINDOW_BELOW;
  const content = renderTab(selection.activeTab, show);
  return (
    <div
      data-testid="share-panel-backdrop"
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 50,
        background: 'rgba(0, 0, 0, 0.4)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      <div
        role="dialog"
        data-testid="share-panel"
        data-tab={selection.activeTab}
        style={{
          position: 'relative',
          width: full ? '100%' : '95%',
          maxWidth: full ? undefined : PANEL_MAX_WIDTH,
          height: full ? '100%' : '88%',
          background: '#fff',
          color: '#111',
          borderRadius: full ? 0 : 12,
          display: 'flex',
          overflow: 'hidden',
        }}
      >
        {notice && (
          <button
            type="button"
            data-testid="share-notice"
            data-type={notice.type}
            onClick={clear}
            style={{
              position: 'absolute',
              top: 8,
              left: '50%',
              transform: 'translateX(-50%)',
              zIndex: 2,
              border: 'none',
              borderRadius: 8,
              padding: '8px 16px',
              color: '#fff',
              background: NOTICE_COLORS[notice.type],
            }}
          >
            {notice.message}
          </button>
        )}
        <ShareSidebar groups={groups} t={t} />
        <div style={{ flex: 1, display: 'flex', flexDirection: 'column', minWidth: 0 }}>
          <nav role="tablist" style={{ display: 'flex', gap: 4, padding: '12px 48px 0 12px' }}>
            {SHARE_TABS.map((tab) => (
              <button
                key={tab}
                type="button"
                role="tab"
                data-testid={`share-tab-${tab}`}
                aria-selected={selection.activeTab === tab}
                onClick={() => selection.setActiveTab(tab)}
                style={{ fontWeight: selection.activeTab === tab ? 700 : 400 }}
              >
                {tabLabel(tab, t)}
              </button>
            ))}
          </nav>
          <div style={{ flex: 1, overflow: 'auto' }}>
            {content ?? (
              <h3 data-testid="share-tab-title" style={{ padding: 16 }}>
                {tabLabel(selection.activeTab, t)}
              </h3>
            )}
          </div>
        </div>
        <button
          type="button"
          data-testid="share-close"
          aria-label={t('common.close')}
          onClick={onClose}
          style={{ position: 'absolute', top: 8, right: 8 }}
        >
          ✕
        </button>
      </div>
    </div>
  );
}
