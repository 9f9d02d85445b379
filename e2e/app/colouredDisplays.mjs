// Students on virtual displays of their own, each covered by the screen painter with a still picture in the
// student's colour, and the colour checks the teacher's pictures are read with.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export const STUDENT_COLOURS = [
  [0xc0, 0x30, 0x20],
  [0x20, 0x90, 0xd0],
  [0x30, 0xb0, 0x40],
];

const js = (value) => JSON.stringify(value);
const hex = (rgb) => (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
const close = (a, b, tolerance = 28) => a.every((c, i) => Math.abs(c - b[i]) <= tolerance);

// Sampled pixels show student `index`'s colour and no classmate's.
export const showsStudent = (samples, index) =>
  samples.some((rgb) => close(rgb, STUDENT_COLOURS[index])) &&
  !samples.some((rgb) => STUDENT_COLOURS.some((other, i) => i !== index && close(rgb, other)));

// Page-side source of a function drawing an image (or video) into a canvas and sampling its corners and edge
// middles: the application's own window covers part of each display.
export const SAMPLE_PICTURE = `((picture, width, height) => {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  context.drawImage(picture, 0, 0, width, height);
  const at = (x, y) => Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3));
  const w = width - 1;
  const h = height - 1;
  return [at(8, 8), at(w - 8, 8), at(8, h - 8), at(w - 8, h - 8), at(w >> 1, 8), at(w >> 1, h - 8), at(8, h >> 1), at(w - 8, h >> 1)];
})`;

// The displays and painters a test starts; `quitAll` ends them in reverse order.
export function colouredDisplays(painterExe) {
  const children = [];

  // A virtual display of its own: Xvfb picks a free number and writes it to the pipe.
  async function startDisplay() {
    const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x720x24', '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    const number = await new Promise((resolve, reject) => {
      let text = '';
      child.stdio[3].on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) resolve(text.trim());
      });
      child.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
    });
    const exited = new Promise((resolve) => child.once('exit', resolve));
    children.push({ quit: async () => { child.kill('SIGTERM'); await exited; } });
    return `:${number}`;
  }

  // The screen painter covering `display` with student `index`'s colour.
  function paint(display, index) {
    const child = spawn(painterExe, [], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, DISPLAY: display } });
    createInterface({ input: child.stdout }).on('line', () => undefined);
    child.stdin.write(`${js({ type: 'paint', cover: true, picture: hex(STUDENT_COLOURS[index]), refresh: true })}\n`);
    const exited = new Promise((resolve) => child.once('exit', resolve));
    children.push({
      async quit() {
        child.stdin.end(`${js({ type: 'quit' })}\n`);
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      },
    });
  }

  return {
    // One after another: each Xvfb takes the lowest free number.
    async start(count) {
      const names = [];
      for (let i = 0; i < count; i += 1) names.push(await startDisplay());
      return names;
    },
    paint,
    async quitAll() {
      for (const child of children.splice(0).reverse()) await child.quit();
    },
  };
}
