// Entry of the injected script (see global.ts).
import { installPageApi } from './global';

installPageApi();
