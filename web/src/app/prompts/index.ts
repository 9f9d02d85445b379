export { PinDialog, PIN_DIALOG_TEXTS, normalisePin, type PinDialogProps, type PinDialogMode } from './PinDialog';
export { PasswordDialog, PASSWORD_DIALOG_TEXTS, type PasswordDialogProps } from './PasswordDialog';
