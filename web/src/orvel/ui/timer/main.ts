import { pageBridge, pageClock } from '../pageBridge';
import { playChime } from '../chime';
import { mountTimerPage } from './timerPage';

mountTimerPage(document, { bridge: pageBridge(), clock: pageClock, playSound: playChime });
