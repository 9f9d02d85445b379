import { pageBridge, pageClock } from '../pageBridge';
import { mountImageSelectMenu } from './menuPage';

mountImageSelectMenu(document, pageBridge(), pageClock);
