// What the settings area offers other screens: the special-room account creation.
export {
  SpecialRoomCreateDialog,
  SpecialRoomCreateEntry,
  type SpecialRoomCreateDialogProps,
} from './SpecialRoomCreateDialog';
