// Which chosen pictures the profile-picture upload takes.
import { describe, expect, it } from 'vitest';
import { AVATAR_MAX_BYTES, avatarFileError } from './AvatarSection';

describe('profile picture file', () => {
  it.each([
    ['image/jpeg', 1000, null],
    ['image/png', AVATAR_MAX_BYTES, null],
    ['image/webp', AVATAR_MAX_BYTES + 1, 'settings.avatar.fileTooLarge'],
    ['image/gif', 10, 'settings.avatar.unsupportedFormat'],
    ['', 10, 'settings.avatar.unsupportedFormat'],
  ])('%s of %d bytes: %s', (type, size, expected) => {
    expect(avatarFileError({ type, size })).toBe(expected);
  });
});
