// Entry of the injected shell plugin script (see vite.plugins.config.ts).
import * as api from '../shell';
import { installPlugin } from '../install';

installPlugin('shell', api);
