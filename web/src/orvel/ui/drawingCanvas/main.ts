import { pageBridge, pageClock } from '../pageBridge';
import { mountDrawingCanvas } from './canvasPage';

mountDrawingCanvas(document, pageBridge(), pageClock);
