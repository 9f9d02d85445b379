// Local storage of the page: typed values, raw prefixed values, the auto-login records and the device identifier.
export { StorageHelper, StorageKeys, type AutoLoginSnapshot, type TokenPair } from './storageHelper';
export { PrefixedKeyStore } from './prefixedKeyStore';
export { getDeviceId, getDeviceInfo, redactIdentifier, type DeviceInfo } from './deviceId';
export { studentAutoLoginSidecar, teacherAutoLoginSidecar } from './autoLoginSidecar';
export { isValidStudentRecord, studentIdentityKey, type StudentProfile } from './autoLoginRecords';
export { secretStore } from './secretStore';
