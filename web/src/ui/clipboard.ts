// The system clipboard's text: through the browser's clipboard interface, or, where a page has none, through a
// temporary text area and the browser's copy and paste commands.
import { useCallback, useEffect, useState } from 'react';

function withTextArea<T>(text: string, act: (area: HTMLTextAreaElement) => T): T {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  try {
    area.focus();
    area.select();
    return act(area);
  } finally {
    area.remove();
  }
}

export const Clipboard = {
  async getString(): Promise<string> {
    if (navigator.clipboard?.readText) return navigator.clipboard.readText();
    return withTextArea('', (area) => {
      area.removeAttribute('readonly');
      document.execCommand('paste');
      return area.value;
    });
  },

  async setString(text: string): Promise<void> {
    if (navigator.clipboard?.writeText) return navigator.clipboard.writeText(text);
    withTextArea(text, () => document.execCommand('copy'));
  },
};

// Every mounted user of the hook, so that a write reaches them all.
const users = new Set<(text: string) => void>();

// The clipboard's text, read once when the component mounts, and a setter that writes the clipboard and hands the
// new text to every mounted user.
export function useClipboard(): [string, (text: string) => void] {
  const [text, setText] = useState('');

  useEffect(() => {
    let mounted = true;
    // A write that reaches this user first is newer than the clipboard read at mount.
    let written = false;
    const user = (next: string) => {
      written = true;
      setText(next);
    };
    users.add(user);
    Clipboard.getString().then(
      (current) => mounted && !written && setText(current),
      () => undefined,
    );
    return () => {
      mounted = false;
      users.delete(user);
    };
  }, []);

  const setString = useCallback((next: string) => {
    void Clipboard.setString(next).catch(() => undefined);
    users.forEach((user) => user(next));
  }, []);

  return [text, setString];
}
