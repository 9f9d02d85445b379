import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Clipboard } from './clipboard';
import { copyToClipboard } from './copyToClipboard';

let systemClipboard = '';

// The browser's clipboard interface, or its absence with the copy and paste commands in its place.
const paths = {
  'clipboard interface': () => {
    vi.stubGlobal('navigator', {
      ...navigator,
      clipboard: {
        readText: async () => systemClipboard,
        writeText: async (text: string) => {
          systemClipboard = text;
        },
      },
    });
  },
  'copy and paste commands': () => {
    vi.stubGlobal('navigator', { ...navigator, clipboard: undefined });
    document.execCommand = vi.fn((command: string) => {
      const area = document.activeElement as HTMLTextAreaElement;
      if (command === 'copy') systemClipboard = area.value.slice(area.selectionStart, area.selectionEnd);
      if (command === 'paste') area.value = systemClipboard;
      return true;
    });
  },
};

beforeEach(() => {
  systemClipboard = 'before';
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe.each(Object.entries(paths))('clipboard through the %s', (_path, install) => {
  beforeEach(install);

  it('reads back what it wrote and leaves no element behind', async () => {
    expect(await Clipboard.getString()).toBe('before');
    await Clipboard.setString('héllo 세계');
    expect(systemClipboard).toBe('héllo 세계');
    expect(await Clipboard.getString()).toBe('héllo 세계');
    expect(document.querySelector('textarea')).toBeNull();
  });
});

describe('copying a text', () => {
  it('writes through the clipboard interface without loading the module, and reports a refusal', async () => {
    const loadModule = vi.fn();
    const written: string[] = [];
    expect(await copyToClipboard('code', { writeText: async (text) => void written.push(text), loadModule })).toBe(
      true,
    );
    expect(written).toEqual(['code']);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const refused = { writeText: () => Promise.reject(new Error('NotAllowedError')), loadModule };
    expect(await copyToClipboard('code', refused)).toBe(false);
    expect(loadModule).not.toHaveBeenCalled();
  });

  it.each([
    ['copies', true, 'secret'],
    ['is refused', false, 'before'],
  ])('without an interface loads the module, whose copy command %s', async (_case, commandWorks, after) => {
    paths['copy and paste commands']();
    const copyCommand = vi.mocked(document.execCommand);
    const original = copyCommand.getMockImplementation()!;
    copyCommand.mockImplementation((command: string) => (commandWorks ? original(command) : false));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const loadModule = vi.fn(() => import('./clipboard'));
    expect(await copyToClipboard('secret', { loadModule })).toBe(commandWorks);
    expect(loadModule).toHaveBeenCalledTimes(1);
    expect(systemClipboard).toBe(after);
  });
});
