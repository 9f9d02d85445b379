// The browser layer's bookmarks: read again each time the layer shows (the browser window edits the same
// favourites), the active page's star, and the long-press delete with its confirmation.
import { useCallback, useEffect, useState } from 'react';
import type { CoreTab } from '../../browser/core/browserCore';
import type { LocalFavorite } from '../../browser/collections/types';
import type { BrowserViewDeps } from './browserViewDeps';
import { deleteBookmarkMessage, hostOf, listedBookmarks } from './browserLooks';

export function useBrowserBookmarks(
  deps: BrowserViewDeps,
  visible: boolean,
  active: CoreTab | undefined,
  tabMetadata: Record<string, { title?: string; favicon?: string } | undefined>,
) {
  const [bookmarks, setBookmarks] = useState<LocalFavorite[]>([]);
  const reloadBookmarks = useCallback(
    () => void deps.favorites.getAllFavorites().then((all) => setBookmarks(listedBookmarks(all))),
    [deps],
  );
  // Read again each time the browser shows: the browser window edits the same favourites.
  useEffect(() => {
    if (visible) reloadBookmarks();
  }, [visible, reloadBookmarks]);
  const bookmarked = active?.url ? bookmarks.find((favorite) => favorite.url === active.url) : undefined;
  const toggleBookmark = async () => {
    if (!active?.url) return;
    if (bookmarked) await deps.favorites.deleteFavorite(bookmarked.id);
    else {
      const meta = tabMetadata[active.id];
      await deps.favorites.addFavorite({
        url: active.url,
        name: meta?.title || hostOf(active.url),
        faviconUrl: meta?.favicon || undefined,
      });
    }
    reloadBookmarks();
  };
  const askDeleteBookmark = (favorite: LocalFavorite) =>
    deps.confirm('북마크 삭제', deleteBookmarkMessage(favorite.name), [
      { text: '취소', style: 'cancel' },
      {
        text: '삭제',
        style: 'destructive',
        onPress: () => void deps.favorites.deleteFavorite(favorite.id).then(reloadBookmarks),
      },
    ]);

  return { bookmarks, bookmarked, toggleBookmark, askDeleteBookmark };
}
