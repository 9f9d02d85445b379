// The navigator's screens in their order, and the loading texts shown while each is entered. The settings screen
// reports itself ready as "Settings" and keeps its loading texts under that name.
export const ROUTE_NAMES = [
  'AuthStack',
  'ClassSelection',
  'JoinClass',
  'WaitingRoom',
  'Landing',
  'License',
  'GeneralSettings',
  'FavoriteAppsManagement',
  'FavoriteUrlsManagement',
  'CollectionManager',
] as const;

export type RouteName = (typeof ROUTE_NAMES)[number];

export interface LoadingTexts {
  message: string;
  subMessage: string;
}

const LOADING_TEXTS: Record<string, LoadingTexts> = {
  AuthStack: { message: 'loading.auth', subMessage: 'loading.authSub' },
  ClassSelection: { message: 'loading.classSelection', subMessage: 'loading.classSelectionSub' },
  JoinClass: { message: 'loading.joiningClass', subMessage: 'loading.joiningClassSub' },
  WaitingRoom: { message: 'loading.preparingRoom', subMessage: 'loading.preparingRoomSub' },
  Landing: { message: 'loading.landing', subMessage: 'loading.landingSub' },
  License: { message: 'loading.license', subMessage: 'loading.licenseSub' },
  Settings: { message: 'loading.settings', subMessage: 'loading.settingsSub' },
  FavoriteAppsManagement: { message: 'loading.favoriteApps', subMessage: 'loading.favoriteAppsSub' },
  FavoriteUrlsManagement: { message: 'loading.favoriteUrls', subMessage: 'loading.favoriteUrlsSub' },
  CollectionManager: { message: 'loading.collectionManager', subMessage: 'loading.collectionManagerSub' },
};

const DEFAULT_LOADING: LoadingTexts = { message: 'loading.default', subMessage: 'loading.defaultMessage' };

export const loadingTextsOf = (route: string): LoadingTexts => LOADING_TEXTS[route] ?? DEFAULT_LOADING;

// The name under which a route's screen emits "screen-ready".
export const readyNameOf = (route: string): string => (route === 'GeneralSettings' ? 'Settings' : route);

export const WRAPPER_NAMES: Record<RouteName, string> = {
  AuthStack: 'AuthStackComponent',
  ClassSelection: 'ClassSelectionWrapper',
  JoinClass: 'JoinClassWrapper',
  WaitingRoom: 'WaitingRoomWrapper',
  Landing: 'LandingWrapper',
  License: 'LicenseWrapper',
  GeneralSettings: 'SettingsWrapper',
  FavoriteAppsManagement: 'FavoriteAppsManagementWrapper',
  FavoriteUrlsManagement: 'FavoriteUrlsManagementWrapper',
  CollectionManager: 'CollectionManagerWrapper',
};
