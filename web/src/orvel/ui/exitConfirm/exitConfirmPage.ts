// The question asked before leaving full-screen drawing, over the whole monitor. Its texts come in the page address;
// only the first answer is sent, and Escape answers cancel.
import type { PageBridge } from '../pageBridge';

const FIELDS = ['requestId', 'title', 'message', 'checkboxLabel', 'cancelText', 'confirmText'] as const;

export function mountExitConfirmPage(doc: Document, bridge: PageBridge | null, search: string): void {
  const params = new URLSearchParams(search);
  const text = Object.fromEntries(FIELDS.map((name) => [name, params.get(name) ?? ''])) as Record<
    (typeof FIELDS)[number],
    string
  >;
  const root = doc.getElementById('root')!;
  root.innerHTML = `
    <div class="backdrop">
      <div class="card" role="alertdialog" aria-modal="true">
        <h1 class="title"></h1>
        <p class="message"></p>
        <label class="check"><input type="checkbox" /><span></span></label>
        <div class="actions"><button class="cancel"></button><button class="confirm"></button></div>
      </div>
    </div>`;
  const $ = <T extends Element>(selector: string) => root.querySelector(selector) as T;
  $('.title').textContent = text.title;
  $('.message').textContent = text.message;
  $('.check span').textContent = text.checkboxLabel;
  const box = $<HTMLInputElement>('.check input');
  const cancel = $<HTMLButtonElement>('.cancel');
  const confirm = $<HTMLButtonElement>('.confirm');
  cancel.textContent = text.cancelText;
  confirm.textContent = text.confirmText;

  let answered = false;
  const answer = (confirmed: boolean) => {
    if (answered) return;
    answered = true;
    cancel.disabled = true;
    confirm.disabled = true;
    bridge
      ?.emit('fullscreen-exit-confirm:result', {
        requestId: text.requestId,
        confirmed,
        dontShowAgain: confirmed && box.checked,
      })
      .catch((error) => console.warn('[FullscreenExitConfirm] Failed to send the answer:', error));
  };
  cancel.addEventListener('click', () => answer(false));
  confirm.addEventListener('click', () => answer(true));
  doc.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      answer(false);
    }
  });
  cancel.focus();
}
