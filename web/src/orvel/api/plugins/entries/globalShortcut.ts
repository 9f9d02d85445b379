// Entry of the injected globalShortcut plugin script (see vite.plugins.config.ts).
import * as api from '../globalShortcut';
import { installPlugin } from '../install';

installPlugin('globalShortcut', api);
