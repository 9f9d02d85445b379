// Touch control in the whole application: the page's touch control service locks the screen through the native
// input blocker and releases it, each time with its notice. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display (the
// screenshots are of the X root window, through ImageMagick's import) and a session bus.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { AppInstance, CdpPage, poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const run = promisify(execFile);

// The whole screen as a PNG.
async function screenshot(name) {
  const { stdout } = await run('import', ['-window', 'root', 'png:-'], { encoding: 'buffer', maxBuffer: 64 << 20 });
  writeFileSync(join(work, `${name}.png`), stdout);
  return stdout;
}

// The mean brightness (0 to 1) and the number of colours of a region of a PNG.
function region(png, { x, y, width, height }) {
  return new Promise((resolve, reject) => {
    const child = execFile(
      'convert',
      ['png:-', '-crop', `${width}x${height}+${x}+${y}`, '+repage', '-format', '%[fx:mean] %k', 'info:'],
      (error, stdout) => {
        if (error) return reject(error);
        const [mean, colours] = stdout.trim().split(' ');
        resolve({ mean: Number(mean), colours: Number(colours) });
      },
    );
    child.stdin.end(png);
  });
}

// Screen 1280 x 900: the notice (420 x 96) sits in the middle; the band on the left is blocker only.
const NOTICE = { x: 440, y: 410, width: 400, height: 80 };
const SIDE = { x: 20, y: 300, width: 150, height: 300 };

describe('touch control', () => {
  let instance;
  let page;
  const invoke = (command) => page.evaluate(`window.__tovantaE2E.OrvelAPI.invoke(${JSON.stringify(command)})`);
  const touch = (call) => page.evaluate(`window.__tovantaE2E.TouchControlService.${call}.then(() => null)`);

  // The text of a notice window showing `message`, read over its own DevTools connection.
  async function noticeShowing(message) {
    return poll(`the notice "${message}"`, async () => {
      const notices = (await instance.targets()).filter(
        (t) => t.type === 'page' && t.url.includes('tovanta_control_notice'),
      );
      for (const target of notices) {
        const notice = await CdpPage.connect(target.webSocketDebuggerUrl);
        try {
          const text = await notice.evaluate('document.body ? document.body.innerText.trim() : ""');
          if (text === message) return true;
        } finally {
          notice.close();
        }
      }
      return false;
    }, 20_000);
  }

  before(async () => {
    instance = await AppInstance.start(exe, join(work, 'touch-control'));
    page = await instance.page();
    // The start-up splash plays a video for its first seconds; a notice shown meanwhile can be gone before this
    // test's debugging connection gets to read it on a slow machine.
    await page.waitFor(
      'the start-up splash gone',
      `!document.getElementById('pre-app-loading') && !document.querySelector('[data-testid="loading-overlay"]')`,
      60_000,
    );
  });

  after(async () => {
    page?.close();
    await instance?.stop();
  });

  test('lockScreen blocks input behind a black screen and shows the notice; disable releases it', async () => {
    const idle = await screenshot('touch-before');
    assert.equal(await invoke('input_blocker_is_blocked'), false);

    // The keyboard helper has 2 s to take the keyboard; on a machine under heavy load it can miss that, and the
    // enable is rolled back whole. Only that failure is tried again.
    for (let attempt = 1; ; attempt++) {
      try {
        await touch('enableBlock({ lockScreen: true })');
        break;
      } catch (error) {
        if (attempt === 3 || !String(error.message).includes('Keyboard hook helper install timed out')) throw error;
      }
    }
    assert.equal(await invoke('input_blocker_is_blocked'), true);
    await noticeShowing('입력 제어가 적용되었습니다');
    const locked = await screenshot('touch-locked');
    const side = await region(locked, SIDE);
    const notice = await region(locked, NOTICE);
    assert.ok(side.mean < 0.02 && side.colours <= 2, `the blocker covers the screen (${JSON.stringify(side)})`);
    assert.ok(notice.colours > 16 && notice.mean > side.mean, `the notice is drawn (${JSON.stringify(notice)})`);
    assert.notDeepEqual(await region(idle, SIDE), side, 'the screen changed when the blocker came');
    const options = await page.evaluate('window.__tovantaE2E.TouchControlService.getCurrentOptions()');
    assert.deepEqual(
      [options.blockTouch, options.blockMouse, options.blockKeyboard, options.lockScreen],
      [true, true, true, true],
    );

    await touch('disableBlock()');
    assert.equal(await invoke('input_blocker_is_blocked'), false);
    assert.equal(await page.evaluate('window.__tovantaE2E.TouchControlService.isBlocked()'), false);
    await noticeShowing('입력 제어가 해제되었습니다');
    const released = await screenshot('touch-released');
    assert.ok((await region(released, SIDE)).mean > side.mean, 'the black blocker is gone');
    assert.ok((await region(released, NOTICE)).colours > 16, 'the release notice is drawn');
  });
});
