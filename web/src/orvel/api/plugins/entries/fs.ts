// Entry of the injected fs plugin script (see vite.plugins.config.ts).
import * as api from '../fs';
import { installPlugin } from '../install';

installPlugin('fs', api);
