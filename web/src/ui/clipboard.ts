// The clipboard module, loaded on demand by copyToClipboard: the system clipboard's text through the browser's
// clipboard interface, or, where a page has none, through a temporary text area and the browser's copy and paste
// commands.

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
    // A refused copy command must not pass for a copied text.
    if (!withTextArea(text, () => document.execCommand('copy'))) throw new Error('Copy command refused');
  },
};
