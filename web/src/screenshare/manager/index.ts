// The global screen-share manager: whether this client shares its screen and which shares it may watch.
export * from './activeStreams';
export * from './ports';
export * from './globalScreenShareManager';
export { getGlobalScreenShareManager, GlobalScreenShareManagerInstance, managerServerUrl } from './instance';
