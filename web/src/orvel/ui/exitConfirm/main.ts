import { pageBridge } from '../pageBridge';
import { mountExitConfirmPage } from './exitConfirmPage';

mountExitConfirmPage(document, pageBridge(), window.location.search);
