// What a teacher and a student see, in Korean and in English: the class walked into (sign-in, class selection,
// join, waiting room, the in-class screen), every screen kept as a screenshot under TOVANTA_E2E_WORK/artefacts. On
// both pages every picture the screens asked for (the <img> elements and the icons) came back as a picture, never
// as the main page's HTML, every <img> decoded, and the body text is set in the bundled Pretendard, which loaded
// without a network. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { after, afterEach, test } from 'node:test';
import { keep, walkIntoClass } from './classWalk.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

let instances = [];
const stopAll = async () => {
  for (const instance of instances) await instance.stop();
  instances = [];
};
afterEach(stopAll);
after(stopAll);

// Every picture request of the page's life, asked again for its content type (the asset protocol answers the same
// key the same way), and every <img> on the screen with its decoded size.
const PICTURES = `(async () => {
  const pictured = (url) => /\\.(svg|png|jpe?g|gif|webp)(\\?|$)/.test(new URL(url).pathname) || /\\/assets\\/icon\\//.test(url);
  const requested = performance.getEntriesByType('resource')
    .filter((entry) => entry.initiatorType === 'img' || entry.initiatorType === 'css' && pictured(entry.name) || pictured(entry.name))
    .map((entry) => entry.name);
  const shown = [...document.querySelectorAll('img')].map((img) => img.currentSrc || img.src).filter(Boolean);
  // The logo and the sign-in scenes' back arrow always: the in-class screen itself may show no picture of the set
  // (the title bar's window controls are drawn inline).
  const always = ['/assets/logo/logo.png', '/assets/icon/24-arrow-left.svg'].map((path) => new URL(path, location.href).href);
  const urls = [...new Set([...requested, ...shown, ...always])];
  const answers = [];
  for (const url of urls) {
    if (url.startsWith('data:') || url.startsWith('blob:')) continue;
    // XHR, not fetch: the web engine's fetch cannot load the application's own scheme.
    const answer = await new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      xhr.open('GET', url);
      xhr.onloadend = () => resolve({ url, status: xhr.status, type: xhr.getResponseHeader('content-type') ?? '' });
      xhr.send();
    });
    answers.push(answer);
  }
  const images = [...document.querySelectorAll('img')].map((img) => ({ src: img.currentSrc || img.src, complete: img.complete,
    width: img.naturalWidth }));
  return { answers, images };
})()`;

const FONT = `(async () => {
  await document.fonts.ready;
  const face = [...document.fonts].filter((font) => font.family.replace(/["']/g, '') === 'Pretendard');
  const sample = document.querySelector('#root button, #root span, #root div') ?? document.body;
  return {
    body: getComputedStyle(document.body).fontFamily,
    sample: getComputedStyle(sample).fontFamily,
    loaded: face.filter((font) => font.status === 'loaded').map((font) => font.weight),
    check: document.fonts.check('16px Pretendard', '가나다 Tovanta'),
  };
})()`;

async function looksRight(who, page) {
  const { answers, images } = await page.evaluate(PICTURES);
  for (const answer of answers) {
    assert.equal(answer.status, 200, `${who}: ${answer.url}`);
    assert.match(answer.type, /^image\//, `${who}: ${answer.url} came back as ${answer.type}`);
  }
  for (const image of images) assert.ok(image.complete && image.width > 0, `${who}: ${image.src} did not decode`);

  const font = await page.evaluate(FONT);
  for (const family of [font.body, font.sample]) assert.match(family, /^["']?Pretendard["']?,/, `${who}: ${family}`);
  assert.ok(font.loaded.length > 0 && font.check, `${who}: Pretendard did not load: ${JSON.stringify(font)}`);
}

for (const locale of ['ko', 'en']) {
  test(`the screens in ${locale}: pictures, icons and the font`, { timeout: 280_000 }, async () => {
    const names = { teacher: `looks-${locale}-teacher`, student: `looks-${locale}-student` };
    const { teacher, student } = await walkIntoClass({ exe, work, instances, names, locale });
    await keep(teacher.page, `${names.teacher}-in-class`);
    await keep(student.page, `${names.student}-in-class`);
    await looksRight('the teacher', teacher.page);
    await looksRight('the student', student.page);
  });
}
