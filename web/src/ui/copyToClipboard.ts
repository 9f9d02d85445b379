// Copying a text for the user: through the browser's clipboard interface when the page has one; otherwise the
// clipboard module, with its copy command, is loaded only then. The answer says whether the text got there.

export interface CopyDeps {
  writeText?: (text: string) => Promise<void>;
  loadModule(): Promise<{ Clipboard: { setString(text: string): Promise<void> } }>;
}

const pageDeps = (): CopyDeps => ({
  writeText: navigator.clipboard?.writeText ? (text) => navigator.clipboard.writeText(text) : undefined,
  loadModule: () => import('./clipboard'),
});

export async function copyToClipboard(text: string, deps: CopyDeps = pageDeps()): Promise<boolean> {
  try {
    if (deps.writeText) await deps.writeText(text);
    else await (await deps.loadModule()).Clipboard.setString(text);
    return true;
  } catch (error) {
    console.warn('[Clipboard] Copy failed:', error);
    return false;
  }
}
