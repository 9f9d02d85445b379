// Entry of the injected updater plugin script (see vite.plugins.config.ts).
import * as api from '../updater';
import { installPlugin } from '../install';

installPlugin('updater', api);
