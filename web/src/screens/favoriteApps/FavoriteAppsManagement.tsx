// The favourite-apps settings screen: the teacher's favourites in order (move up, move down, remove after a
// confirmation) and the catalogue by category to add from. The three loads run at once and each may fail alone.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import {
  appDisplayName,
  favoriteDisplayName,
  type AppCategory,
  type CatalogApp,
  type FavoriteApp,
} from '../../services/apps/appInfo';
import {
  ALREADY_EXISTS,
  AUTH_REQUIRED,
  createFavoriteAppsService,
  type FavoriteAppsService,
} from '../../services/apps/favoriteAppsService';
import { toastStore, type ToastType } from '../../services/notifications/toastStore';
import { appAlert } from '../../ui/appAlert';
import { Icon } from '../../ui/Icon';
import { AppCard } from '../landing/share/apps/AppCard';
import type { LocaleCode } from '../../i18n/translate';

// The order buttons show only arrows; their names for screen readers, in the interface's language.
const moveLabels = (locale: LocaleCode) =>
  locale.startsWith('en') ? { up: 'Move up', down: 'Move down' } : { up: '위로 옮기기', down: '아래로 옮기기' };

const TAG = '[FavoriteAppsManagement]';

export interface FavoriteAppsDeps {
  service: FavoriteAppsService;
  toast(type: ToastType, message: string): void;
  confirm(title: string, message: string): Promise<boolean>;
  log: Pick<Console, 'warn' | 'error'>;
}

let pageDeps: FavoriteAppsDeps | null = null;
const pageFavoriteAppsDeps = (): FavoriteAppsDeps =>
  (pageDeps ??= {
    service: createFavoriteAppsService(),
    toast: (type, message) => void toastStore.show(type, message),
    confirm: (title, message) => appAlert.confirm(title, message),
    log: console,
  });

/** The favourites with the one at `index` swapped with its neighbour; null when there is none that way. */
export function moved<T>(list: readonly T[], index: number, direction: -1 | 1): T[] | null {
  const other = index + direction;
  if (index < 0 || index >= list.length || other < 0 || other >= list.length) return null;
  const next = [...list];
  [next[index], next[other]] = [next[other], next[index]];
  return next;
}

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : '');

export interface FavoriteAppsManagementProps {
  canGoBack: boolean;
  goBack(): void;
  deps?: FavoriteAppsDeps;
}

export function FavoriteAppsManagement({ canGoBack, goBack, deps: given }: FavoriteAppsManagementProps) {
  const { t, locale } = useLocale();
  const [deps] = useState(() => given ?? pageFavoriteAppsDeps());
  const [favorites, setFavorites] = useState<FavoriteApp[]>([]);
  const [apps, setApps] = useState<CatalogApp[]>([]);
  const [categories, setCategories] = useState<AppCategory[]>([]);
  const [category, setCategory] = useState<string | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [adding, setAdding] = useState<ReadonlySet<string>>(new Set());
  const [removing, setRemoving] = useState<ReadonlySet<string>>(new Set());
  // Guards against a second press before React shows the first as running.
  const busy = useRef(new Set<string>());
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const load = useCallback(async () => {
    const [favs, catalog, cats] = await Promise.allSettled([
      deps.service.getTeacherFavorites(),
      deps.service.getAllApps(),
      deps.service.getCategories(),
    ]);
    if (!live.current) return;
    if (favs.status === 'fulfilled') {
      setFavorites(favs.value);
      setLoadError(null);
    } else {
      deps.log.error(`${TAG} Loading favorites failed:`, favs.reason);
      setFavorites([]);
      setLoadError(
        messageOf(favs.reason) === AUTH_REQUIRED
          ? t('settings.favoriteApps.errors.authRequired')
          : t('settings.favoriteApps.errors.loadFailed'),
      );
    }
    if (catalog.status === 'rejected') deps.log.error(`${TAG} Loading the catalog failed:`, catalog.reason);
    setApps(catalog.status === 'fulfilled' ? catalog.value : []);
    if (cats.status === 'rejected') deps.log.error(`${TAG} Loading categories failed:`, cats.reason);
    setCategories(cats.status === 'fulfilled' ? cats.value : []);
    setLoaded(true);
  }, [deps, t]);

  useEffect(() => {
    void load();
  }, [load]);

  const mark = (set: typeof setAdding, key: string, on: boolean) =>
    set((current) => {
      const next = new Set(current);
      if (on) next.add(key);
      else next.delete(key);
      return next;
    });

  const once = async (key: string, set: typeof setAdding, work: () => Promise<void>) => {
    if (busy.current.has(key)) return;
    busy.current.add(key);
    mark(set, key, true);
    try {
      await work();
    } finally {
      busy.current.delete(key);
      if (live.current) mark(set, key, false);
    }
  };

  const move = async (index: number, direction: -1 | 1) => {
    const next = moved(favorites, index, direction);
    if (!next) return;
    setFavorites(next);
    try {
      await deps.service.reorderFavorites(next.map((favorite) => favorite.app_id));
    } catch (error) {
      deps.log.error(`${TAG} Reordering failed:`, error);
      deps.toast('error', messageOf(error) || t('common.error'));
    }
    await load();
  };

  const remove = (favorite: FavoriteApp) =>
    once(`remove:${favorite.id}`, setRemoving, async () => {
      const name = favoriteDisplayName(favorite, deps.log);
      const sure = await deps.confirm(t('common.confirm'), t('settings.favoriteApps.messages.confirmRemove', { name }));
      if (!sure) return;
      try {
        await deps.service.removeFavoriteApp(favorite.id);
        deps.toast('success', t('settings.favoriteApps.messages.removed'));
      } catch (error) {
        deps.log.error(`${TAG} Removing failed:`, error);
        deps.toast('error', messageOf(error) || t('common.error'));
      }
      await load();
    });

  const add = (app: CatalogApp) =>
    once(`add:${app.app_id}`, setAdding, async () => {
      try {
        await deps.service.addFavoriteApp(app.app_id);
        await load();
        deps.toast('success', t('settings.favoriteApps.messages.added'));
      } catch (error) {
        deps.log.error(`${TAG} Adding failed:`, error);
        const message = messageOf(error);
        deps.toast(
          'error',
          message === ALREADY_EXISTS
            ? t('settings.favoriteApps.errors.alreadyExists')
            : message === AUTH_REQUIRED
              ? t('settings.favoriteApps.errors.authRequired')
              : message || t('common.error'),
        );
      }
    });

  const categoryName = (id: string | null | undefined) =>
    categories.find((c) => c.category === id)?.categoryName ?? (id || '-');
  const favoriteIds = new Set(favorites.map((favorite) => favorite.app_id));
  const shown = category === null ? apps : apps.filter((app) => app.category === category);

  return (
    <div
      data-testid="screen-FavoriteAppsManagement"
      style={{ flex: 1, overflow: 'auto', padding: 24, display: 'flex', flexDirection: 'column', gap: 16 }}
    >
      <header style={{ display: 'flex', gap: 12, alignItems: 'center' }}>
        {canGoBack && (
          <button type="button" data-testid="favorite-apps-back" onClick={goBack} aria-label={t('common.back')}>
            <Icon size={20} name="chevron-left" />
          </button>
        )}
        <div>
          <h1 style={{ margin: 0, fontSize: 22 }}>{t('settings.favoriteApps.title')}</h1>
          <p style={{ margin: 0, color: '#6B7280' }}>{t('settings.favoriteApps.description')}</p>
        </div>
      </header>

      <section data-testid="favorite-apps-mine" style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
        <h2 style={{ margin: 0, fontSize: 18 }}>{t('settings.favoriteApps.myFavorites')}</h2>
        {loadError && (
          <p data-testid="favorite-apps-error" role="alert" style={{ color: '#DC2626' }}>
            {loadError}
          </p>
        )}
        {loaded && !loadError && favorites.length === 0 && (
          <p data-testid="favorite-apps-none">{t('settings.favoriteApps.noFavorites')}</p>
        )}
        {favorites.map((favorite, index) => (
          <AppCard
            key={favorite.id}
            testId={`favorite-app-${favorite.app_id}`}
            name={favoriteDisplayName(favorite, deps.log)}
            iconUrl={favorite.app_catalog?.icon_url}
            icon={favorite.app_catalog?.icon}
            subtitle={favorite.app_catalog?.category ? categoryName(favorite.app_catalog.category) : '-'}
          >
            <button
              type="button"
              data-testid={`favorite-app-up-${favorite.app_id}`}
              aria-label={moveLabels(locale).up}
              disabled={index === 0}
              onClick={() => void move(index, -1)}
            >
              ▲
            </button>
            <button
              type="button"
              data-testid={`favorite-app-down-${favorite.app_id}`}
              aria-label={moveLabels(locale).down}
              disabled={index === favorites.length - 1}
              onClick={() => void move(index, 1)}
            >
              ▼
            </button>
            <button
              type="button"
              data-testid={`favorite-app-remove-${favorite.app_id}`}
              disabled={removing.has(`remove:${favorite.id}`)}
              onClick={() => void remove(favorite)}
            >
              {t('common.remove')}
            </button>
          </AppCard>
        ))}
      </section>

      <section data-testid="favorite-apps-catalog" style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
        <h2 style={{ margin: 0, fontSize: 18 }}>{t('settings.favoriteApps.addFromCatalog')}</h2>
        <div role="tablist" style={{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>
          <button
            type="button"
            role="tab"
            data-testid="favorite-apps-category-all"
            aria-selected={category === null}
            onClick={() => setCategory(null)}
          >
            {t('common.all')}
          </button>
          {categories.map((c) => (
            <button
              key={c.category}
              type="button"
              role="tab"
              data-testid={`favorite-apps-category-${c.category}`}
              aria-selected={category === c.category}
              onClick={() => setCategory(c.category)}
            >
              {`${c.categoryName} (${c.count})`}
            </button>
          ))}
        </div>
        {loaded && shown.length === 0 && (
          <p data-testid="favorite-apps-no-catalog">{t('settings.favoriteApps.noAvailableApps')}</p>
        )}
        {shown.map((app) => {
          const added = favoriteIds.has(app.app_id);
          return (
            <AppCard
              key={app.app_id}
              testId={`catalog-app-${app.app_id}`}
              name={appDisplayName(app, deps.log)}
              iconUrl={app.icon_url}
              icon={app.icon}
              subtitle={categoryName(app.category)}
            >
              {added ? (
                <span data-testid={`catalog-app-added-${app.app_id}`}>{t('settings.favoriteApps.alreadyAdded')}</span>
              ) : (
                <button
                  type="button"
                  data-testid={`catalog-app-add-${app.app_id}`}
                  disabled={adding.has(`add:${app.app_id}`)}
                  onClick={() => void add(app)}
                >
                  +
                </button>
              )}
            </AppCard>
          );
        })}
      </section>
    </div>
  );
}
