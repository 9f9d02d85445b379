import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Clipboard, useClipboard } from './clipboard';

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

function User({ name }: { name: string }) {
  const [text, setText] = useClipboard();
  return (
    <div>
      <span data-testid={name}>{text}</span>
      <button onClick={() => setText(`from ${name}`)}>{name}</button>
    </div>
  );
}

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

  it('hands a write to every user, and a user mounted later reads it', async () => {
    render(<User name="first" />);
    expect(await screen.findByText('before')).toBeTruthy();
    render(<User name="second" />);
    await act(async () => screen.getByText('first', { selector: 'button' }).click());
    expect(screen.getByTestId('second').textContent).toBe('from first');

    render(<User name="third" />);
    await vi.waitFor(() => expect(screen.getByTestId('third').textContent).toBe('from first'));
    expect(systemClipboard).toBe('from first');
  });
});
