// What a person reads on a class screen, measured in the page (read only): Korean words broken across lines, controls
// without a name or with an English or a glyph-only one, controls not in the interface's font, and two elements
// that cover each other.

// Words of the controls under `root` that the page wraps inside the word: each word's own box spans two lines.
export const brokenWords = (page, root) =>
  page.evaluate(`(() => {
    const broken = [];
    for (const control of document.querySelectorAll(${JSON.stringify(`${root} button, ${root} [role="button"]`)})) {
      const walker = document.createTreeWalker(control, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (const match of node.textContent.matchAll(/\\S+/g)) {
          const range = document.createRange();
          range.setStart(node, match.index);
          range.setEnd(node, match.index + match[0].length);
          const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
          if (tops.size > 1) broken.push(match[0]);
        }
      }
    }
    return broken;
  })()`);

// Visible controls under `root` whose accessible name is missing, a lone glyph ("✕", "+") or an English word of a
// developer ("close", "avatar"); each as its test id and name.
export const unnamedControls = (page, root) =>
  page.evaluate(`(() => {
    const bad = [];
    for (const control of document.querySelectorAll(${JSON.stringify(`${root} button, ${root} [role="button"]`)})) {
      if (control.getBoundingClientRect().width === 0) continue;
      const name = (control.getAttribute('aria-label') ?? control.textContent ?? '').trim();
      if (!name || !/[\\p{L}\\p{N}]/u.test(name) || /^[a-z][a-z ]*$/.test(name)) {
        bad.push(\`\${control.dataset.testid ?? control.outerHTML.slice(0, 60)}: \${JSON.stringify(name)}\`);
      }
    }
    return bad;
  })()`);

// Visible controls whose font is not the interface's.
export const controlsInOtherFonts = (page) =>
  page.evaluate(`[...document.querySelectorAll('button, input, select, textarea')]
    .filter((el) => el.getBoundingClientRect().width > 0 && !getComputedStyle(el).fontFamily.startsWith('Pretendard'))
    .map((el) => \`\${el.dataset.testid ?? el.tagName}: \${getComputedStyle(el).fontFamily}\`)`);

// Whether the boxes of the first elements with the two test ids overlap (false when either is missing).
export const covers = (page, a, b) =>
  page.evaluate(`(() => {
    const box = (id) => document.querySelector('[data-testid="' + id + '"]')?.getBoundingClientRect();
    const [p, q] = [box(${JSON.stringify(a)}), box(${JSON.stringify(b)})];
    return !!p && !!q && p.left < q.right && q.left < p.right && p.top < q.bottom && q.top < p.bottom;
  })()`);
