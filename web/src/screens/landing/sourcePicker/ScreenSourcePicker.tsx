// The dialog in which the teacher chooses the monitor or window to broadcast: two tabs, each source with its
// thumbnail (filled in as they arrive), refresh and retry. A choice is kept for the broadcast's capture.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useHalvTheme } from '../../../providers/ThemeProvider';
import { useLocale } from '../../../providers/LocaleProvider';
import { storeSelectedSource } from '../../../screenshare/native-broadcast/sourceSelection';
import { DialogFrame } from '../../../ui/DialogFrame';
import {
  automationEntry,
  loadSources,
  publishPicker,
  sourcesOfTab,
  type LoadState,
  type LoaderDeps,
  type PickerSource,
  type SourceTab,
} from './sourcePicker';

export interface ScreenSourcePickerProps {
  isVisible: boolean;
  onSourceSelected(source: PickerSource): void;
  onCancel(): void;
  /** A given list instead of the shell's. */
  sources?: PickerSource[];
  automationId?: string;
  loader: Omit<LoaderDeps, 't'>;
}

const TABS: SourceTab[] = ['screens', 'windows'];

// The shell hands thumbnails as data URLs or as bare base64 JPEG.
const imageUrl = (thumbnail: string) =>
  thumbnail.startsWith('data:') ? thumbnail : `data:image/jpeg;base64,${thumbnail}`;

export function ScreenSourcePicker(props: ScreenSourcePickerProps) {
  const { isVisible, sources: given, automationId, loader } = props;
  const { t } = useLocale();
  const theme = useHalvTheme();
  const [tab, setTab] = useState<SourceTab>('screens');
  const [state, setState] = useState<LoadState>({ phase: 'loading' });
  const [reload, setReload] = useState(0);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    if (!isVisible) return;
    if (given) {
      setState({ phase: 'ready', sources: given });
      return;
    }
    let current = true;
    void loadSources(
      { ...loader, t },
      (next) => current && setState(next),
      () => current,
    );
    return () => {
      current = false;
    };
  }, [isVisible, given, loader, t, reload]);

  const sources = useMemo(() => (state.phase === 'ready' ? state.sources : []), [state]);
  const select = useCallback((source: PickerSource) => {
    storeSelectedSource(source);
    latest.current.onSourceSelected(source);
  }, []);

  useEffect(() => {
    if (!automationId) return;
    return publishPicker(automationId, automationEntry(isVisible, sources, select));
  }, [automationId, isVisible, sources, select]);

  if (!isVisible) return null;
  const shown = sourcesOfTab(sources, tab);
  const button = (active: boolean) => ({
    padding: '6px 14px',
    borderRadius: 8,
    border: `1px solid ${theme.colors.border}`,
    background: active ? theme.colors.primary : 'transparent',
    color: active ? theme.colors.surface : theme.colors.text,
    cursor: 'pointer',
  });
  return (
    <DialogFrame
      label={t('screen.source.screens')}
      testId="screen-source-picker"
      cardStyle={{ width: 640, maxHeight: '80vh' }}
    >
      <div role="tablist" style={{ display: 'flex', gap: 8 }}>
        {TABS.map((name) => (
          <button
            key={name}
            type="button"
            role="tab"
            aria-selected={tab === name}
            data-testid={`screen-source-tab-${name}`}
            style={button(tab === name)}
            onClick={() => setTab(name)}
          >
            {t(`screen.source.${name}`)}
          </button>
        ))}
        <span style={{ flex: 1 }} />
        <button
          type="button"
          data-testid="screen-source-refresh"
          style={button(false)}
          onClick={() => setReload((n) => n + 1)}
        >
          {t('screen.source.refresh')}
        </button>
      </div>
      {state.phase === 'loading' && <div data-testid="screen-source-loading">{t('screen.source.loading')}</div>}
      {state.phase === 'error' && (
        <div data-testid="screen-source-error" role="alert">
          <div>{t('screen.source.error')}</div>
          <div>{state.message}</div>
          <button type="button" style={button(false)} onClick={() => setReload((n) => n + 1)}>
            {t('screen.source.retry')}
          </button>
        </div>
      )}
      {state.phase === 'ready' && shown.length === 0 && <div>{t('screen.source.noSources')}</div>}
      <div
        style={{
          display: 'grid',
          gridTemplateColumns: 'repeat(auto-fill, minmax(180px, 1fr))',
          gap: 12,
          overflowY: 'auto',
        }}
      >
        {shown.map((source) => (
          <button
            key={source.id}
            type="button"
            data-testid={`screen-source-${source.id}`}
            title={source.name}
            onClick={() => select(source)}
            style={{ ...button(false), display: 'flex', flexDirection: 'column', gap: 6, alignItems: 'stretch' }}
          >
            <div
              style={{ aspectRatio: '16 / 9', background: theme.colors.border, borderRadius: 6, overflow: 'hidden' }}
            >
              {source.thumbnail && (
                <img
                  src={imageUrl(source.thumbnail)}
                  alt=""
                  style={{ width: '100%', height: '100%', objectFit: 'contain' }}
                />
              )}
            </div>
            <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{source.name}</span>
          </button>
        ))}
      </div>
      <button type="button" data-testid="screen-source-close" style={button(false)} onClick={props.onCancel}>
        {t('common.close')}
      </button>
    </DialogFrame>
  );
}
