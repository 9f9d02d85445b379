// What the settings area offers other screens: the special-room account creation (the entry the settings
// placeholder shows; the dialog itself for the settings screen to come).
export {
  /** @public */ SpecialRoomCreateDialog,
  SpecialRoomCreateEntry,
  /** @public */ type SpecialRoomCreateDialogProps,
} from './SpecialRoomCreateDialog';
