// The sign-in screen and what other screens take from it: device registration and test-school class information.
export { fetchTestSchoolClassInfo, type SelectedSchool } from './schools';
