// Whole-application tests show the save-to-collection dialog and the document viewer over the page (the browser view
// that will host them is not built yet), then drive them by input and read what they show; reachable only through
// `window.__tovantaE2E`.
import { useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { LocaleProvider } from '../../providers/LocaleProvider';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import { registerE2EHooks } from '../../services/e2e/e2eHooks';
import { collectionFileStore, localCollectionService, localFavoriteService } from '../../browser/collections';
import type { SaveSourceTab } from '../../browser/collections/saveTabs';
import type { LocalCollection } from '../../browser/collections/types';
import { DocumentViewer } from './DocumentViewer';
import { SaveToCollectionDialog } from './SaveToCollectionDialog';

const HOST_ID = 'e2e-collections';
let mounted: { root: Root; host: HTMLElement } | null = null;
const saved: LocalCollection[] = [];

function unmount(): void {
  if (!mounted) return;
  mounted.root.unmount();
  mounted.host.remove();
  mounted = null;
}

function mount(content: React.ReactNode): void {
  unmount();
  const host = document.createElement('div');
  host.id = HOST_ID;
  Object.assign(host.style, { position: 'fixed', inset: '0', zIndex: '2147483646', background: '#fff' });
  document.body.append(host);
  mounted = { root: createRoot(host), host };
  mounted.root.render(
    <HalvThemeProvider>
      <LocaleProvider>{content}</LocaleProvider>
    </HalvThemeProvider>,
  );
}

function DialogHost({ tabs }: { tabs: SaveSourceTab[] }) {
  const [open, setOpen] = useState(true);
  return (
    <SaveToCollectionDialog
      open={open}
      tabs={tabs}
      collections={localCollectionService}
      files={collectionFileStore}
      onSaved={(collection) => saved.push(collection)}
      onClose={() => setOpen(false)}
    />
  );
}

export const collectionsE2EHandle = {
  showSaveDialog(tabs: SaveSourceTab[]): void {
    mount(<DialogHost tabs={tabs} />);
  },
  showViewer(uri: string, fileName: string): void {
    mount(
      <div style={{ width: '100vw', height: '100vh' }}>
        <DocumentViewer uri={uri} fileName={fileName} />
      </div>,
    );
  },
  hide: unmount,
  savedCollections: () => saved.map((collection) => ({ ...collection })),
  collections: () => localCollectionService.getAllCollections(),
  packagePath: (id: string) => collectionFileStore.getPackagePath(id),
  favorites: () => localFavoriteService.getAllFavorites(),
  // No screen adds favourites yet; the test keeps one to see it survive a restart.
  addFavorite: (url: string, name: string) => localFavoriteService.addFavorite({ url, name }),
  viewerStatus() {
    const viewer = mounted?.host.querySelector('[data-testid="document-viewer"]');
    if (!viewer) return null;
    const video = viewer.querySelector('video');
    return {
      spinner: !!viewer.querySelector('[data-testid="document-spinner"]'),
      alert: viewer.getAttribute('role') === 'alert' ? viewer.textContent : null,
      frameSrc: viewer.querySelector('iframe')?.getAttribute('src') ?? null,
      video: video
        ? {
            src: video.getAttribute('src'),
            currentTime: video.currentTime,
            paused: video.paused,
            controls: video.controls,
          }
        : null,
    };
  },
};

registerE2EHooks({ collections: collectionsE2EHandle });
