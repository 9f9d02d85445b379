// The drop-to-close target: a grey circle that turns red, with its hint, while an overlay is held over it.
import type { PageBridge } from '../pageBridge';

const TRASH_ICON =
  '<svg viewBox="0 0 24 24" width="36" height="36" aria-hidden="true" fill="none" stroke="#fff" stroke-width="2"' +
  ' stroke-linecap="round" stroke-linejoin="round"><path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6"/></svg>';

export function mountTrashPage(doc: Document, bridge: PageBridge | null, view: Window = window): void {
  const root = doc.getElementById('root')!;
  root.innerHTML = `<div class="trash"><div class="hint">놓으면 닫기</div><div class="circle">${TRASH_ICON}</div></div>`;
  const trash = root.querySelector<HTMLElement>('.trash')!;
  if (!bridge) return;
  let unlisten: (() => void) | null = null;
  let unloaded = false;
  bridge
    .listen<boolean>('trash:setActive', (active) => trash.classList.toggle('active', active === true))
    .then((off) => (unloaded ? off() : (unlisten = off)))
    .catch((error) => console.warn('[Trash] Failed to listen:', error));
  view.addEventListener('unload', () => {
    unloaded = true;
    unlisten?.();
  });
}
