// The start of every page: marks whether the page runs inside the desktop shell, suppresses the browser's context
// menu there, and marks the page's placeholder ready until the page's own interface takes over.

declare global {
  interface Window {
    __ORVEL__?: unknown;
  }
}

export interface PageStart {
  insideShell: boolean;
}

export function startPage(name: string, win: Window = window): PageStart {
  const doc = win.document;
  const insideShell = win.__ORVEL__ !== undefined;
  doc.documentElement.dataset.shell = insideShell ? 'desktop' : 'browser';
  if (insideShell) {
    doc.addEventListener('contextmenu', (event) => event.preventDefault());
  }
  const placeholder = doc.getElementById('page-placeholder');
  if (placeholder?.dataset.page === name) placeholder.dataset.ready = 'true';
  return { insideShell };
}
