// The settings area: the settings screen, the open-source notices and the special-room account creation.
export { GeneralSettings } from './GeneralSettings';
export { LicenseScreen } from './LicenseScreen';
export {
  /** @public */ SpecialRoomCreateDialog,
  /** @public */ type SpecialRoomCreateDialogProps,
} from './SpecialRoomCreateDialog';
