// The credential vault of the in-app browser and the PIN lock of its auto-login.
export { BrowserAutoLoginService, extractDomain, type Credential } from './browserAutoLoginService';
export { CredentialEncryption, DECRYPT_FAILED } from './credentialEncryption';
export { VaultKeys } from './vaultSession';
