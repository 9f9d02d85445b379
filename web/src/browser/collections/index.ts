// The page's collection and favourite stores, one of each per window, and the document hub the screens share.
import { CollectionFileStore } from './collectionFileStore';
import { LocalCollectionService } from './localCollectionService';
import { LocalFavoriteService } from './localFavoriteService';

export const collectionFileStore = new CollectionFileStore();
export const localCollectionService = new LocalCollectionService({ files: collectionFileStore });
export const localFavoriteService = new LocalFavoriteService();

export { documentHub, openFileInBrowserTab } from './documentHub';
