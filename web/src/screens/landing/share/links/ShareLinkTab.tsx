// The share panel's link tab: the teacher's favourite links (catalogue entries first), an address box, and the
// options step before sending to the chosen students.
import { useEffect, useState } from 'react';
import { extractDisplayHost } from '../../../../browser/collections/urlHelpers';
import type { Timers } from '../../../../services/http/timers';
import type { SharedUrl } from '../../../../services/sharedLinks/sharedUrlService';
import { useShareSelection } from '../ShareSelection';
import type { NoticeType } from '../ShareFileTab';
import { UrlCard } from './UrlCard';
import {
  DEFAULT_OPTIONS,
  looksLikeAddress,
  signInKind,
  typedLink,
  type LinkOptions,
  type OpenPlan,
  type ShareRequest,
} from './linkRules';
import { LINK_TEXTS, loadOfferedLinks, sendLabel, sendLink, type LinkSource } from './linkSend';

type T = (key: string, values?: Record<string, unknown>) => string;

export interface ShareLinkTabProps {
  roomId: string | number;
  source: LinkSource;
  share(request: ShareRequest): void;
  openOwn(plan: OpenPlan): Promise<void>;
  focus(studentIds: string[]): Promise<unknown>;
  /** A link handed over (from the clipboard) to put into the address box. */
  initialUrl?: string | null;
  goToFavorites(): void;
  notify(type: NoticeType, message: string): void;
  timers: Timers;
  log: Pick<Console, 'warn'>;
  t: T;
}

type Load = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; links: SharedUrl[]; favorites: number };

export function ShareLinkTab(props: ShareLinkTabProps) {
  const { source, timers, log, notify, t } = props;
  const selection = useShareSelection();
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [typed, setTyped] = useState(props.initialUrl ?? '');
  const [chosen, setChosen] = useState<SharedUrl | null>(null);
  const [options, setOptions] = useState<LinkOptions>(DEFAULT_OPTIONS);
  const [sending, setSending] = useState(false);

  useEffect(() => {
    let live = true;
    void loadOfferedLinks(source, timers, log).then((loaded) => {
      if (live) setLoad(loaded ? { state: 'ready', ...loaded } : { state: 'failed' });
    });
    return () => {
      live = false;
    };
  }, [source, timers, log]);
  useEffect(() => {
    if (props.initialUrl) setTyped(props.initialUrl);
  }, [props.initialUrl]);

  const choose = (link: SharedUrl) => {
    setChosen(link);
    setOptions(DEFAULT_OPTIONS);
  };
  const go = () => {
    const checked = typedLink(typed);
    if (!checked.ok) {
      notify('error', checked.error);
      return;
    }
    choose({ id: 0, url: checked.url, name: extractDisplayHost(checked.url) || checked.url, type: 'normal' });
  };
  const send = async () => {
    setSending(true);
    try {
      const sent = await sendLink(
        {
          roomId: props.roomId,
          studentCount: selection.allIds.length,
          share: props.share,
          openOwn: props.openOwn,
          focus: props.focus,
          clearResults: selection.urlResults.clear,
          setLastInfo: selection.urlResults.setLastUrlInfo,
          now: () => timers.now(),
          notify,
          log,
        },
        chosen,
        options,
        selection.selectedIds,
      );
      if (sent) setChosen(null);
    } finally {
      setSending(false);
    }
  };

  const set = (patch: Partial<LinkOptions>) => setOptions((current) => ({ ...current, ...patch }));
  const kind = chosen ? signInKind(chosen) : null;

  if (chosen) {
    return (
      <section
        data-testid="share-link-options"
        style={{ display: 'flex', flexDirection: 'column', gap: 12, padding: 16 }}
      >
        <button
          type="button"
          data-testid="share-link-back"
          onClick={() => setChosen(null)}
          style={{ alignSelf: 'start' }}
        >
          {LINK_TEXTS.back}
        </button>
        <UrlCard link={chosen} log={log} />
        <fieldset style={{ display: 'flex', gap: 12, border: 'none', padding: 0 }}>
          <legend>{LINK_TEXTS.browser}</legend>
          {(
            [
              ['inapp', LINK_TEXTS.inapp],
              ['default', LINK_TEXTS.system],
            ] as const
          ).map(([value, label]) => (
            <label key={value}>
              <input
                type="radio"
                name="share-link-browser"
                data-testid={`share-link-browser-${value}`}
                checked={options.browserType === value}
                onChange={() => set({ browserType: value })}
              />
              {label}
            </label>
          ))}
        </fieldset>
        <label title={LINK_TEXTS.openOwnHint}>
          <input
            type="checkbox"
            data-testid="share-link-open-own"
            checked={options.openOwn}
            onChange={(event) => set({ openOwn: event.target.checked })}
          />
          {LINK_TEXTS.openOwn} <small>{LINK_TEXTS.openOwnHint}</small>
        </label>
        {kind && options.browserType === 'inapp' && (
          <label>
            <input
              type="checkbox"
              data-testid="share-link-sign-in"
              checked={options.signIn}
              onChange={(event) => set({ signIn: event.target.checked })}
            />
            {kind === 'auto' ? LINK_TEXTS.autoLogin : LINK_TEXTS.smartLogin}{' '}
            <small>{kind === 'auto' ? LINK_TEXTS.autoLoginHint : LINK_TEXTS.smartLoginHint}</small>
          </label>
        )}
        <label>
          <input
            type="checkbox"
            data-testid="share-link-focus"
            checked={options.focusMode}
            onChange={(event) => set({ focusMode: event.target.checked })}
          />
          {t('remoteLauncher.focusMode')} <small>{LINK_TEXTS.focusHint}</small>
        </label>
        <button type="button" data-testid="share-link-send" disabled={sending} onClick={() => void send()}>
          {sendLabel(selection.selectedIds.length)}
        </button>
      </section>
    );
  }

  return (
    <section data-testid="share-link-tab" style={{ display: 'flex', flexDirection: 'column', gap: 12, padding: 16 }}>
      <div style={{ display: 'flex', gap: 8 }}>
        <input
          type="text"
          data-testid="share-link-input"
          placeholder={LINK_TEXTS.placeholder}
          value={typed}
          onChange={(event) => setTyped(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && looksLikeAddress(typed)) go();
          }}
          style={{ flex: 1 }}
        />
        <button type="button" data-testid="share-link-go" onClick={go}>
          {LINK_TEXTS.go}
        </button>
      </div>
      {load.state === 'loading' && <p data-testid="share-link-loading">…</p>}
      {load.state === 'failed' && <p data-testid="share-link-load-failed">{LINK_TEXTS.loadFailed}</p>}
      {load.state === 'ready' && load.links.length === 0 && (
        <div data-testid="share-link-empty">
          <p>{LINK_TEXTS.noFavorites}</p>
          <button type="button" data-testid="share-link-add-favorites" onClick={props.goToFavorites}>
            {LINK_TEXTS.addFavorites}
          </button>
        </div>
      )}
      {load.state === 'ready' && load.links.length > 0 && (
        <ul data-testid="share-link-list" style={{ listStyle: 'none', padding: 0, margin: 0, display: 'grid', gap: 8 }}>
          {load.links.map((link) => (
            <li key={link.id}>
              <UrlCard link={link} log={log} onPress={() => choose(link)} />
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
