// The poll area: the configuration model and its pictures, the live poll service, the weighted draw and the local
// preview.
export * from './model';
export { PollService, type PollTransport } from './pollService';
export { drawPlan, ticketAt, reelPosition, singleOption, drawDurationMs, REEL, type DrawPlan } from './draw';
export { PollPreview, PREVIEW_DURATION_MS } from './preview';
