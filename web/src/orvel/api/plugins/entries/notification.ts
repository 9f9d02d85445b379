// Entry of the injected notification plugin script (see vite.plugins.config.ts).
import * as api from '../notification';
import { installPlugin } from '../install';

installPlugin('notification', api);
