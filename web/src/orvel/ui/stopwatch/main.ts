import { pageBridge } from '../pageBridge';
import { mountStopwatchPage } from './stopwatchPage';

mountStopwatchPage(document, pageBridge());
