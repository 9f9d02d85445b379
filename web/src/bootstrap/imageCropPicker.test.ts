import { describe, expect, it } from 'vitest';
import picker from './imageCropPicker';

describe('image picker', () => {
  it.each(['openPicker', 'openCamera', 'openCropper'] as const)('%s rejects', async (operation) => {
    await expect(picker[operation]({ width: 100 })).rejects.toThrow('ImageCropPicker is not available on web platform');
  });

  it('cleans up without complaint', async () => {
    await expect(picker.clean()).resolves.toBeUndefined();
    await expect(picker.cleanSingle('/tmp/a.jpg')).resolves.toBeUndefined();
  });
});
