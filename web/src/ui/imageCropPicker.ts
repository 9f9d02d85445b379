// The image picker of the mobile clients has no web counterpart: picking, the camera and cropping always fail;
// cleaning up has nothing to do.
const UNAVAILABLE = 'ImageCropPicker is not available on web platform';

const unavailable = (): Promise<never> => Promise.reject(new Error(UNAVAILABLE));

export const openPicker = (_options?: unknown) => unavailable();
export const openCamera = (_options?: unknown) => unavailable();
export const openCropper = (_options?: unknown) => unavailable();
export const clean = (): Promise<void> => Promise.resolve();
export const cleanSingle = (_path?: string): Promise<void> => Promise.resolve();

export default { openPicker, openCamera, openCropper, clean, cleanSingle };
