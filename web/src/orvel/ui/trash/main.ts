import { pageBridge } from '../pageBridge';
import { mountTrashPage } from './trashPage';

mountTrashPage(document, pageBridge());
