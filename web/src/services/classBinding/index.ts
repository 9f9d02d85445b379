// Class binding's services: favourites, presets and custom groups on the license base, and the keys of targets and
// students.
import { apiDelete, apiGet, apiPost } from '../http/api';
import { createClassBindingService, type BindingHttp } from './classBindingService';

const pageBindingHttp: BindingHttp = {
  get: (path, params) => apiGet('license', path, params),
  post: (path, body) => apiPost('license', path, body),
  delete: (path) => apiDelete('license', path),
};

export const ClassBindingService = createClassBindingService(pageBindingHttp);

export { type ClassBindingApi } from './classBindingService';
export {
  MAX_CLASS_FAVOURITES,
  participantStudent,
  studentKey,
  targetKey,
  uniqueStudents,
  type BindTarget,
  type ClassFavourite,
  type ClassPreset,
  type CustomGroup,
  type GradeClass,
  type NewCustomGroup,
  type TargetStudent,
} from './model';
