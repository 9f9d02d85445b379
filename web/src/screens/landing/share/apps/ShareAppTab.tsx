// The share panel's app tab: the teacher's favourite apps and the return-to-app card; picking an app moves to its
// options (focus mode, on by default) and the launch. Results reach the panel's per-student badges.
import { useCallback, useEffect, useRef, useState } from 'react';
import { favoriteDisplayName, type CatalogApp, type FavoriteApp } from '../../../../services/apps/appInfo';
import type { FavoriteAppsService } from '../../../../services/apps/favoriteAppsService';
import { useShareSelection } from '../ShareSelection';
import { AppCard } from './AppCard';
import { launchApp, returnToApp, type AppLaunchDeps, type AppLauncher } from './appLaunch';

type T = (key: string, values?: Record<string, unknown>) => string;
type NoticeType = 'success' | 'error' | 'warning' | 'info';

export interface ShareAppTabProps {
  roomId: string | number;
  service: Pick<FavoriteAppsService, 'getTeacherFavorites' | 'getAllApps'>;
  launcher(): AppLauncher | null;
  setFocusMode(roomId: string | number, studentIds: string[]): Promise<unknown>;
  openSettings(): void;
  notify(type: NoticeType, message: string): void;
  now(): number;
  log?: Pick<Console, 'warn' | 'error'>;
  t: T;
}

interface Picked {
  app: CatalogApp;
  name: string;
}

/** The favourites that carry their catalogue entry; the others are skipped and logged. */
function useFavoriteApps(service: ShareAppTabProps['service'], log: Pick<Console, 'warn' | 'error'>) {
  const [favorites, setFavorites] = useState<FavoriteApp[]>([]);
  const [loading, setLoading] = useState(true);
  useEffect(() => {
    let live = true;
    service
      .getTeacherFavorites()
      .then((list) => {
        if (!live) return;
        const usable = list.filter((favorite) => {
          if (favorite.app_catalog) return true;
          log.warn('[useFavoriteApps] Favorite without catalog entry skipped:', favorite.app_id);
          return false;
        });
        setFavorites(usable);
      })
      .catch((error: unknown) => {
        if (live) log.error('[useFavoriteApps] Loading favorites failed:', error);
      })
      .finally(() => {
        if (live) setLoading(false);
      });
    return () => {
      live = false;
    };
  }, [service, log]);
  return { favorites, loading };
}

export function ShareAppTab(props: ShareAppTabProps) {
  const { t } = props;
  const log = props.log ?? console;
  const selection = useShareSelection();
  const { favorites, loading } = useFavoriteApps(props.service, log);
  const [picked, setPicked] = useState<Picked | null>(null);
  const [focusMode, setFocusMode] = useState(true);
  const [running, setRunning] = useState(false);
  const runningRef = useRef(false);
  const targets = selection.selectedIds;

  const latest = useRef(props);
  latest.current = props;
  const deps = useCallback(
    (): AppLaunchDeps => ({
      roomId: latest.current.roomId,
      launcher: () => latest.current.launcher(),
      getAllApps: () => latest.current.service.getAllApps(),
      setFocusMode: (room, ids) => latest.current.setFocusMode(room, ids),
      clearResults: selection.appResults.clear,
      setLastInfo: selection.appResults.setLastAppInfo,
      notify: (type, message) => latest.current.notify(type, message),
      now: () => latest.current.now(),
      log,
      t: latest.current.t,
    }),
    [selection.appResults.clear, selection.appResults.setLastAppInfo, log],
  );

  // One request at a time; a press while one runs is ignored.
  const run = async (request: () => Promise<boolean>, after?: (sent: boolean) => void) => {
    if (runningRef.current) return;
    runningRef.current = true;
    setRunning(true);
    try {
      // Awaited first: `after?.(await ...)` would skip the request when there is no `after`.
      const sent = await request();
      after?.(sent);
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  };

  const launch = () =>
    void run(
      () => launchApp(deps(), picked?.app ?? null, [...targets], focusMode),
      (sent) => {
        if (sent) setPicked(null);
      },
    );
  const callBack = () => void run(() => returnToApp(deps(), [...targets]));

  if (picked) {
    return (
      <section
        data-testid="share-app-options"
        style={{ display: 'flex', flexDirection: 'column', gap: 12, padding: 16 }}
      >
        <AppCard testId="share-app-picked" name={picked.name} iconUrl={picked.app.icon_url} icon={picked.app.icon} />
        <label style={{ display: 'flex', gap: 8, alignItems: 'flex-start' }}>
          <input
            type="checkbox"
            data-testid="share-app-focus"
            checked={focusMode}
            onChange={(event) => setFocusMode(event.target.checked)}
          />
          <span style={{ display: 'flex', flexDirection: 'column' }}>
            <span>{t('remoteLauncher.focusMode')}</span>
            <small style={{ color: '#6B7280' }}>{t('touchControl.focusModeDescription')}</small>
          </span>
        </label>
        <div style={{ display: 'flex', gap: 8 }}>
          <button type="button" data-testid="share-app-back" disabled={running} onClick={() => setPicked(null)}>
            {t('common.back')}
          </button>
          <button type="button" data-testid="share-app-launch" disabled={running} onClick={launch}>
            {t('remoteLauncher.title')}
          </button>
        </div>
      </section>
    );
  }

  return (
    <section data-testid="share-app-tab" style={{ display: 'flex', flexDirection: 'column', gap: 12, padding: 16 }}>
      <AppCard
        testId="share-app-return"
        name={t('remoteLauncher.returnToApp.title')}
        icon="↩"
        subtitle={t('remoteLauncher.returnToApp.description')}
      >
        <button
          type="button"
          data-testid="share-app-return-action"
          disabled={targets.length === 0 || running}
          onClick={callBack}
        >
          {t('remoteLauncher.returnToApp.action')}
        </button>
      </AppCard>
      <h4 style={{ margin: 0 }}>{t('remoteLauncher.appsToLaunch')}</h4>
      {!loading && favorites.length === 0 && (
        <p data-testid="share-app-empty">{t('settings.favoriteApps.noFavorites')}</p>
      )}
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(200px, 1fr))', gap: 8 }}>
        {favorites.map((favorite) => {
          const name = favoriteDisplayName(favorite, log);
          const app = favorite.app_catalog as CatalogApp;
          return (
            <AppCard
              key={favorite.id}
              testId={`share-app-${favorite.app_id}`}
              name={name}
              iconUrl={app.icon_url}
              icon={app.icon}
              onPress={() => {
                setFocusMode(true);
                setPicked({ app, name });
              }}
            />
          );
        })}
      </div>
      <button
        type="button"
        data-testid="share-app-settings"
        onClick={props.openSettings}
        style={{ alignSelf: 'start' }}
      >
        {t('settings.account.favoriteApps')}
      </button>
    </section>
  );
}
