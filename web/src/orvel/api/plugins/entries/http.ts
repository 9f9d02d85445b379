// Entry of the injected HTTP plugin script (see vite.plugins.config.ts).
import * as api from '../http';
import { installPlugin } from '../install';

installPlugin('http', api);
