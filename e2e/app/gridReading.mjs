// Reading the teacher's monitoring grid and full view in a class of students on coloured displays: a tile's picture
// as drawn, a cell's centre for a CDP press, the full view's video, and the monitoring service's committed frames.
// Everything here only reads the page.
import { SAMPLE_PICTURE } from './colouredDisplays.mjs';

const js = (value) => JSON.stringify(value);

// The student's tile picture as its canvas drew it, sampled at its corners and edge middles, with its name tag,
// render state and the cell's kind.
export const tileOf = (page, studentId) =>
  page.evaluate(`(async () => {
    const kind = document.querySelector('[data-testid="grid-cell-${studentId}"]')?.dataset.kind ?? null;
    const picture = document.querySelector('[data-testid="grid-tile-image-${studentId}"]');
    const name = document.querySelector('[data-testid="tile-name-${studentId}"]')?.textContent ?? null;
    if (!picture || !picture.dataset.drawn) return { kind, name, samples: null };
    const samples = ${SAMPLE_PICTURE}(picture, picture.width, picture.height);
    const state = document.querySelector('[data-testid="grid-tile-picture-${studentId}"]')?.dataset.renderState ?? null;
    return { kind, name, samples, state };
  })()`);

// The centre of a grid cell in CSS pixels.
export const centreOf = (page, studentId) =>
  page.evaluate(`(() => {
    const r = document.querySelector('[data-testid="grid-cell-${studentId}"]').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  })()`);

// The full view's video of the student, sampled, or null while it shows no picture.
export const fullViewOf = (page, studentId) =>
  page.evaluate(`(() => {
    const video = document.querySelector('[data-testid="landing-focus-view"][data-client-id=${js(studentId)}] video');
    return video && video.videoWidth ? ${SAMPLE_PICTURE}(video, video.videoWidth, video.videoHeight) : null;
  })()`);

// The capture time of each student's newest frame the monitoring service committed (0 for none).
export const committedStamps = (page, ids) =>
  page.evaluate(`${js(ids)}.map((id) =>
    window.__tovantaE2E.monitoringService.getCommittedCurrentSurveillanceFrame(id)?.sourceTimestamp ?? 0)`);

// Opens a student in full view by a double press on its tile.
export async function doublePressTile(page, studentId) {
  const at = await centreOf(page, studentId);
  await page.clickAt(at);
  await page.clickAt(at);
}
