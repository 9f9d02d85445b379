// `FavoriteUrlsManagement`: the teacher's favourite links (removed after a confirmation) and the school's
// catalogue to add from, with a custom link of the teacher's own.
import { useCallback, useEffect, useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { SharedUrlService as PageSharedUrlService } from '../../services/sharedLinks';
import {
  FAVORITE_URL_ALREADY_EXISTS,
  type FavoriteUrl,
  type SharedUrl,
  type SharedUrlService,
} from '../../services/sharedLinks/sharedUrlService';
import { toastStore, type ToastType } from '../../services/notifications/toastStore';
import { appAlert } from '../../ui/appAlert';
import { Icon } from '../../ui/Icon';
import { alreadyAdded, checkCustomLink, isFavorite, withScheme } from './favoriteUrlsModel';

const K = 'settings.favoriteUrls';

export interface FavoriteUrlsDeps {
  service: Pick<SharedUrlService, 'getSharedUrls' | 'getUserFavorites' | 'addFavorite' | 'deleteFavorite'>;
  toast(type: ToastType, message: string): void;
  /** Asks before removing; true to go on. */
  confirm(title: string, message: string): Promise<boolean>;
}

const pageDeps: FavoriteUrlsDeps = {
  service: PageSharedUrlService,
  toast: (type, message) => void toastStore.show(type, message),
  confirm: (title, message) =>
    new Promise((resolve) =>
      appAlert.alert(
        title,
        message,
        [
          { text: '취소', style: 'cancel', onPress: () => resolve(false) },
          { text: '확인', style: 'destructive', onPress: () => resolve(true) },
        ],
        { onDismiss: () => resolve(false) },
      ),
    ),
};

export interface FavoriteUrlsManagementProps {
  canGoBack: boolean;
  goBack(): void;
  deps?: FavoriteUrlsDeps;
}

export function FavoriteUrlsManagement({ canGoBack, goBack, deps = pageDeps }: FavoriteUrlsManagementProps) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const [favorites, setFavorites] = useState<FavoriteUrl[]>([]);
  const [catalogue, setCatalogue] = useState<SharedUrl[]>([]);
  const [urlText, setUrlText] = useState('');
  const [nameText, setNameText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const { service, toast, confirm } = deps;

  const reload = useCallback(async () => {
    try {
      const [links, mine] = await Promise.all([service.getSharedUrls(), service.getUserFavorites()]);
      setCatalogue(links);
      setFavorites(mine);
    } catch {
      toast('error', t(`${K}.errors.loadFailed`));
    }
  }, [service, toast, t]);
  useEffect(() => {
    void reload();
  }, [reload]);

  const addFromCatalogue = async (link: SharedUrl) => {
    try {
      await service.addFavorite({
        url: link.url,
        name: link.name,
        description: link.description,
        faviconUrl: link.faviconUrl,
      });
      toast('success', t(`${K}.messages.added`));
      await reload();
    } catch (caught) {
      toast('error', t(isAlreadyExists(caught) ? `${K}.errors.alreadyExists` : `${K}.addCustomUrl.errorFailed`));
    }
  };

  const remove = async (favorite: FavoriteUrl) => {
    if (!(await confirm(t(`${K}.title`), t(`${K}.messages.confirmRemove`, { name: favorite.name })))) return;
    try {
      if (!(await service.deleteFavorite(favorite.id))) throw new Error('not removed');
      toast('success', t(`${K}.messages.removed`));
      await reload();
    } catch {
      toast('error', t(`${K}.errors.removeFailed`));
    }
  };

  const duplicate = urlText.trim() !== '' && isFavorite(withScheme(urlText), favorites);
  const addCustom = async () => {
    const checked = checkCustomLink(urlText, nameText, favorites);
    if (!checked.ok) {
      setError(
        t(checked.error === 'alreadyExists' ? `${K}.errors.alreadyExists` : `${K}.addCustomUrl.${checked.error}`),
      );
      return;
    }
    setError(null);
    setBusy(true);
    try {
      await service.addFavorite({ url: checked.url, name: checked.name });
      toast('success', t(`${K}.addCustomUrl.success`));
      setUrlText('');
      setNameText('');
      await reload();
    } catch (caught) {
      toast('error', t(isAlreadyExists(caught) ? `${K}.errors.alreadyExists` : `${K}.addCustomUrl.errorFailed`));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div
      data-testid="screen-FavoriteUrlsManagement"
      style={{
        flex: 1,
        overflow: 'auto',
        padding: 24,
        display: 'flex',
        flexDirection: 'column',
        gap: 16,
        background: theme.colors.background,
        color: theme.colors.text,
      }}
    >
      <header style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        {canGoBack && (
          <button type="button" data-testid="favorite-urls-back" onClick={goBack} aria-label={t('common.back')}>
            <Icon size={24} name="arrow-left" />
          </button>
        )}
        <div>
          <h1 style={{ margin: 0, fontSize: 22 }}>{t(`${K}.title`)}</h1>
          <div style={{ color: theme.colors.textSecondary }}>{t(`${K}.description`)}</div>
        </div>
      </header>

      <section data-testid="favorite-urls-custom" style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
        <h2 style={{ margin: 0, fontSize: 17 }}>{t(`${K}.addCustomUrl`)}</h2>
        <label style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
          {t(`${K}.addCustomUrl.urlLabel`)}
          <input
            type="text"
            data-testid="favorite-urls-url"
            placeholder={t(`${K}.addCustomUrl.urlPlaceholder`)}
            value={urlText}
            onChange={(event) => {
              setUrlText(event.target.value);
              setError(null);
            }}
          />
        </label>
        <label style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
          <span>
            {t(`${K}.addCustomUrl.nameLabel`)} {t(`${K}.addCustomUrl.nameOptional`)}
          </span>
          <input
            type="text"
            data-testid="favorite-urls-name"
            placeholder={t(`${K}.addCustomUrl.namePlaceholder`)}
            value={nameText}
            onChange={(event) => setNameText(event.target.value)}
          />
        </label>
        {error && (
          <div role="alert" data-testid="favorite-urls-error" style={{ color: '#DC2626' }}>
            {error}
          </div>
        )}
        <button
          type="button"
          data-testid="favorite-urls-add"
          disabled={busy || duplicate}
          onClick={() => void addCustom()}
          style={{ alignSelf: 'start' }}
        >
          {duplicate ? t(`${K}.errors.alreadyExists`) : t(`${K}.addCustomUrl.addToFavorites`)}
        </button>
      </section>

      <section data-testid="favorite-urls-mine">
        <h2 style={{ fontSize: 17 }}>
          {t(`${K}.myFavorites`)} ({favorites.length})
        </h2>
        {favorites.length === 0 ? (
          <p>{t(`${K}.noFavorites`)}</p>
        ) : (
          <ul style={{ listStyle: 'none', padding: 0, display: 'grid', gap: 6 }}>
            {favorites.map((favorite) => (
              <li
                key={favorite.id}
                data-testid="favorite-urls-item"
                data-url={favorite.url}
                style={{ display: 'flex', gap: 8, alignItems: 'center' }}
              >
                <span style={{ flex: 1, minWidth: 0 }}>
                  <strong>{favorite.name}</strong> <small>{favorite.url}</small>
                </span>
                <button
                  type="button"
                  data-testid="favorite-urls-remove"
                  aria-label={t('common.remove')}
                  onClick={() => void remove(favorite)}
                >
                  ✕
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>

      <section data-testid="favorite-urls-catalogue">
        <h2 style={{ fontSize: 17 }}>{t(`${K}.addFromCatalog`)}</h2>
        {catalogue.length === 0 ? (
          <p>{t(`${K}.noAvailableUrls`)}</p>
        ) : (
          <ul style={{ listStyle: 'none', padding: 0, display: 'grid', gap: 6 }}>
            {catalogue.map((link) => {
              const added = alreadyAdded(link, favorites);
              return (
                <li key={link.id} style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
                  <span style={{ flex: 1, minWidth: 0 }}>
                    <strong>{link.name}</strong> <small>{link.url}</small>
                  </span>
                  <button
                    type="button"
                    data-testid="favorite-urls-catalogue-add"
                    data-url={link.url}
                    disabled={added}
                    onClick={() => void addFromCatalogue(link)}
                  >
                    {added ? t(`${K}.alreadyAdded`) : '+'}
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </section>
    </div>
  );
}

const isAlreadyExists = (error: unknown) => error instanceof Error && error.message === FAVORITE_URL_ALREADY_EXISTS;
