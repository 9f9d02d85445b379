// The page-wide style sheet, added once. The body classes "orvel" and "desktop" mark a page inside the shell, which
// keeps 24 px at the top for the custom title bar unless the window is full screen ("fullscreen", kept by the
// window commands).
const GLOBAL_STYLE_ID = 'halv-global-styles';
export const TITLE_BAR_HEIGHT = 24;

const FONT_STACK = "'Pretendard', -apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif";

const GLOBAL_CSS = `
html, body { margin: 0; padding: 0; width: 100%; height: 100%; overflow: hidden; }
body {
  font-family: ${FONT_STACK};
  /* Korean wraps between words, never inside one; a word longer than its line still breaks. */
  word-break: keep-all;
  overflow-wrap: break-word;
  color: #242424;
  background:
    radial-gradient(circle at top right, rgba(0, 199, 190, 0.08), transparent 55%),
    radial-gradient(circle at bottom left, rgba(45, 212, 191, 0.08), transparent 55%),
    radial-gradient(circle at center, rgba(153, 230, 224, 0.08), transparent 55%),
    #f5f5f5;
}
/* Controls take the interface's font: the engine's own control font falls back to a serif face for Hangul. */
button, input, select, textarea { font-family: inherit; }
#root { display: flex; flex-direction: column; height: 100vh; user-select: none; -webkit-user-drag: none; }
#root * { user-select: none; -webkit-user-drag: none; }
#root input, #root textarea, #root [contenteditable="true"], #root [role="textbox"], #root [data-allow-select="true"],
#root [data-allow-select="true"] * { user-select: text; }
body.orvel #root { margin-top: ${TITLE_BAR_HEIGHT}px; height: calc(100vh - ${TITLE_BAR_HEIGHT}px); }
body.orvel.fullscreen #root { margin-top: 0; height: 100vh; }
::-webkit-scrollbar { width: 3px; height: 3px; }
::-webkit-scrollbar-thumb { background: rgba(0, 0, 0, 0.2); border-radius: 3px; }
::-webkit-scrollbar-button { display: none; }
@keyframes halv-toast-in { from { opacity: 0; transform: translateY(-8px); } to { opacity: 1; transform: none; } }
`;

export function installGlobalStyles(doc: Document = document): void {
  if (doc.getElementById(GLOBAL_STYLE_ID)) return;
  const style = doc.createElement('style');
  style.id = GLOBAL_STYLE_ID;
  style.textContent = GLOBAL_CSS;
  doc.head.appendChild(style);
}

// The desktop start-up marks the body when the shell is present.
export function markShellBody(inShell: boolean, doc: Document = document): void {
  if (inShell) doc.body.classList.add('orvel', 'desktop');
}
