import { pageBridge } from '../pageBridge';
import { mountDrawingSettings } from './settingsPage';

mountDrawingSettings(document, pageBridge());
