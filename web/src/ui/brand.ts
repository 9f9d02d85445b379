// The application's identity record. The update address follows the service host the page talks to.
import { currentServiceEndpoints } from '../services/endpoints';

export function brand() {
  return {
    id: 'halvorn',
    appName: 'Tovanta',
    appNameKo: 'Tovanta',
    displayName: 'Tovanta',
    packageName: 'halvorn',
    defaultTheme: 'figma',
    theme: { primary: '#6B4EFF', primaryDark: '#5940D9', secondary: '#FF6B9D', accent: '#FFD93D' },
    notification: { progress: '#6B4EFF', success: '#10B981', error: '#FF647B' },
    logo: 'assets/logo/logo.png',
    updateUrl: new URL(currentServiceEndpoints().serviceUrl).origin + '/releases/current',
  };
}

export const getAppName = (): string => 'Tovanta';
