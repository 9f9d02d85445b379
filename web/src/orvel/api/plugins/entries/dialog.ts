// Entry of the injected dialog plugin script (see vite.plugins.config.ts).
import * as api from '../dialog';
import { installPlugin } from '../install';

installPlugin('dialog', api);
