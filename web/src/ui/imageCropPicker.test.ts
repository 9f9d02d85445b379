import { describe, expect, it, vi } from 'vitest';
import picker from './imageCropPicker';
import { askForPicture } from './picturePrompt';

describe('image picker', () => {
  it.each(['openPicker', 'openCamera', 'openCropper'] as const)('%s rejects', async (operation) => {
    await expect(picker[operation]({ width: 100 })).rejects.toThrow('ImageCropPicker is not available on web platform');
  });

  it('cleans up without complaint', async () => {
    await expect(picker.clean()).resolves.toBeUndefined();
    await expect(picker.cleanSingle('/tmp/a.jpg')).resolves.toBeUndefined();
  });

  it('is loaded when a screen asks for a picture, and its refusal opens the file prompt', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    const load = vi.fn(() => import('./imageCropPicker'));
    const openFilePrompt = vi.fn();
    await askForPicture(openFilePrompt, load);
    expect(load).toHaveBeenCalledTimes(1);
    expect(openFilePrompt).toHaveBeenCalledTimes(1);
  });

  it('opens the file prompt when the picker cannot even be loaded', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    const openFilePrompt = vi.fn();
    await askForPicture(openFilePrompt, () => Promise.reject(new Error('chunk failed')));
    expect(openFilePrompt).toHaveBeenCalledTimes(1);
  });
});
