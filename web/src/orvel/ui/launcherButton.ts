// What the floating bar and the student overlay share: the round application button (the logo, or the product
// name's initial when the logo cannot load), escaped captions and the page boxes their hit regions are made from.
import type { Box } from './floatingBar/hitRegions';

const LOGO = '/assets/logo/logo.png';
const INITIAL = 'T';

export const APP_BUTTON_HTML =
  `<button type="button" class="app"><img src="${LOGO}" alt="" draggable="false" />` +
  `<span class="initial">${INITIAL}</span></button>`;

export const escapeText = (text: string) =>
  text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);

export const boxOf = (element: Element): Box => {
  const r = element.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
};
