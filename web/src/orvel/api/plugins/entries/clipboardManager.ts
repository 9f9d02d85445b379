// Entry of the injected clipboardManager plugin script (see vite.plugins.config.ts).
import * as api from '../clipboardManager';
import { installPlugin } from '../install';

installPlugin('clipboardManager', api);
