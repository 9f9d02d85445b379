// The bookmark buttons (press opens, long press or right click asks to delete), the bookmark bar under the
// address and the blank tab's page with its search field, quick links and bookmarks.
import { useRef, useState } from 'react';
import { QUICK_LINKS } from '../../browser/hosts';
import type { LocalFavorite } from '../../browser/collections/types';
import { BROWSER_LOGO, ellipsis } from './browserLooks';

const LONG_PRESS_MS = 600;

function useLongPress(onLongPress: () => void, onPress: () => void) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const fired = useRef(false);
  const clear = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  return {
    onPointerDown: () => {
      fired.current = false;
      clear();
      timer.current = setTimeout(() => {
        fired.current = true;
        onLongPress();
      }, LONG_PRESS_MS);
    },
    onPointerUp: clear,
    onPointerLeave: clear,
    onClick: () => {
      if (!fired.current) onPress();
    },
    onContextMenu: (event: React.MouseEvent) => {
      event.preventDefault();
      clear();
      onLongPress();
    },
  };
}

function BookmarkButton(props: {
  favorite: LocalFavorite;
  text: string;
  onOpen(url: string): void;
  onLongPress(f: LocalFavorite): void;
}) {
  const { favorite } = props;
  const press = useLongPress(
    () => props.onLongPress(favorite),
    () => props.onOpen(favorite.url),
  );
  return (
    <button
      type="button"
      data-testid="browser-bookmark"
      data-url={favorite.url}
      {...press}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 4,
        background: 'transparent',
        border: 'none',
        color: props.text,
      }}
    >
      {favorite.faviconUrl ? (
        <img src={favorite.faviconUrl} alt="" width={14} height={14} />
      ) : (
        <span>{favorite.name.charAt(0).toUpperCase()}</span>
      )}
      <span style={ellipsis}>{favorite.name}</span>
    </button>
  );
}

export function BookmarkBar(props: {
  bookmarks: LocalFavorite[];
  border: string;
  text: string;
  onOpen(url: string): void;
  onLongPress(f: LocalFavorite): void;
}) {
  return (
    <div
      data-testid="browser-bookmark-bar"
      style={{ display: 'flex', gap: 4, padding: '2px 8px', borderBottom: `1px solid ${props.border}` }}
    >
      {props.bookmarks.map((favorite) => (
        <BookmarkButton
          key={favorite.id}
          favorite={favorite}
          text={props.text}
          onOpen={props.onOpen}
          onLongPress={props.onLongPress}
        />
      ))}
    </div>
  );
}

export function NewTabPage(props: {
  bookmarks: LocalFavorite[];
  text: string;
  border: string;
  background: string;
  onOpen(url: string): void;
  onLongPress(f: LocalFavorite): void;
}) {
  const [query, setQuery] = useState('');
  return (
    <div
      data-testid="browser-new-tab-page"
      style={{ flex: 1, display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 16, paddingTop: 60 }}
    >
      <img src={BROWSER_LOGO} alt="" width={64} height={64} />
      <form
        onSubmit={(event) => {
          event.preventDefault();
          if (query.trim() !== '') props.onOpen(query);
        }}
      >
        <input
          data-testid="browser-new-tab-search"
          value={query}
          placeholder="검색어 또는 URL을 입력하세요"
          onChange={(event) => setQuery(event.target.value)}
          style={{
            width: 420,
            padding: '8px 12px',
            borderRadius: 8,
            border: `1px solid ${props.border}`,
            background: props.background,
            color: props.text,
          }}
        />
      </form>
      <div style={{ display: 'flex', gap: 12 }}>
        {QUICK_LINKS.map((link) => (
          <button
            key={link.name}
            type="button"
            data-testid="browser-quick-link"
            style={{
              color: props.text,
              background: 'transparent',
              border: `1px solid ${props.border}`,
              borderRadius: 8,
              padding: '8px 12px',
            }}
            onClick={() => props.onOpen(link.url)}
          >
            {link.name}
          </button>
        ))}
      </div>
      {props.bookmarks.length > 0 && (
        <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap', justifyContent: 'center' }}>
          {props.bookmarks.map((favorite) => (
            <BookmarkButton
              key={favorite.id}
              favorite={favorite}
              text={props.text}
              onOpen={props.onOpen}
              onLongPress={props.onLongPress}
            />
          ))}
        </div>
      )}
    </div>
  );
}
