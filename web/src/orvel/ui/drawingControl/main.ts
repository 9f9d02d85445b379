import { pageBridge, pageClock } from '../pageBridge';
import { mountDrawingControl } from './controlPage';

mountDrawingControl(document, pageBridge(), pageClock);
