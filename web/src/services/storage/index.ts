// Local storage of the page: typed values, raw prefixed values, the auto-login records and the device identifier.
export { StorageHelper } from './storageHelper';
export { getDeviceId } from './deviceId';
