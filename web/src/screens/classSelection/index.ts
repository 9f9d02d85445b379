// The class-selection screen and the entries other areas fill in.
export { ClassSelection, type ClassSelectionProps } from './ClassSelection';
export {
  defaultClassSelectionSeams,
  type AutoConnectHandle,
  type AutoConnectOptions,
  type ClassSelectionSeams,
} from './seams';
