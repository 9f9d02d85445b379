// The parts of the floating bar's window that take clicks; the rest lets them through to the windows beneath.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const GROW = 20;
const POPOVER_BOTTOM = 12;
const INSET = 2;

// Closed: the application button; open: the menu row and, while shown, the pop-over. Each box is grown (the
// pop-over only a little at its bottom, where the row follows) and kept 2 px inside the window.
export function hitRegionsOf(
  parts: { button: Box | null; row: Box | null; popover: Box | null; open: boolean },
  window: { width: number; height: number },
): Box[] {
  const clamp = (box: Box): Box => ({
    left: Math.max(INSET, box.left),
    top: Math.max(INSET, box.top),
    right: Math.min(window.width - INSET, box.right),
    bottom: Math.min(window.height - INSET, box.bottom),
  });
  const grow = (box: Box, bottom = GROW): Box => ({
    left: box.left - GROW,
    top: box.top - GROW,
    right: box.right + GROW,
    bottom: box.bottom + bottom,
  });
  const boxes: Box[] = [];
  if (!parts.open) {
    if (parts.button) boxes.push(grow(parts.button));
  } else {
    if (parts.row) boxes.push(grow(parts.row));
    if (parts.popover) boxes.push(grow(parts.popover, POPOVER_BOTTOM));
  }
  return boxes.map(clamp).filter((b) => b.right > b.left && b.bottom > b.top);
}
