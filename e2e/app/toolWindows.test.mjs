// The teacher's tool windows in the running shell: the timer opens beside the class at its place, on top and off
// the taskbar; the teacher sets three seconds with the wheels and starts it, closes the window, and the window comes
// back before the end with its completion card while the notification server and the main page's toast carry the
// message. The stopwatch paused after two seconds shows 00:02; the full-screen exit question covers the monitor and
// Escape cancels it. The timer, stopwatch and exit pages are kept as screenshots (the trash window is only ever shown
// during a drag). Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a 1920x1080 display and a
// session bus; dunst, xwininfo, xprop and ImageMagick.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { AppInstance, poll } from './driver.mjs';
import { keepNonBlank, pause, run, startNotificationServer, windowPage } from './desktopWindows.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

// The X server's view of the top-level window titled `title`.
async function xwindow(title) {
  const info = await run('xwininfo', ['-name', title]);
  const number = (label) => Number.parseInt(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1], 10);
  const state = await run('xprop', ['-name', title, '_NET_WM_STATE']);
  return {
    x: number('Absolute upper-left X'),
    y: number('Absolute upper-left Y'),
    width: number('Width'),
    height: number('Height'),
    state,
  };
}

describe('the tool windows', () => {
  let instance;
  let main;
  let dunst;
  const pages = [];

  // The page of a tool window whose address contains `path` and that is not one of `except` (earlier windows of the
  // same label), once its page has loaded.
  const pageOf = (path, except = []) => windowPage(instance, pages, path, except);

  const keepShown = (page, name) => keepNonBlank(page, `tool-windows-${name}`);

  // Turns a wheel until its chosen row reads `wanted`, as a person does: a few notches, a look, again.
  async function turnWheel(page, index, wanted) {
    const read = `document.querySelectorAll('.wheel')[${index}].querySelector('.selected').textContent`;
    await poll(`wheel ${index} at ${wanted}`, async () => {
      const shown = Number(await page.evaluate(read));
      if (shown === wanted) return true;
      const { x, y } = await page.evaluate(`(() => {
        const box = document.querySelectorAll('.wheel-viewport')[${index}].getBoundingClientRect();
        return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
      })()`);
      const rows = wanted - shown;
      await page.send('Input.dispatchMouseEvent', { type: 'mouseWheel', x, y, deltaX: 0, deltaY: (rows * 40) / 0.3 });
      await pause(500);
      return Number(await page.evaluate(read)) === wanted;
    }, 20_000);
  }

  before(async () => {
    dunst = await startNotificationServer();
    instance = await AppInstance.start(exe, join(work, 'tool-windows'));
    main = await instance.page();
    await main.waitFor('the tool windows', "typeof window.timer?.show === 'function' && typeof window.stopwatch?.show === 'function'");
  });

  after(async () => {
    for (const page of pages) page.close();
    main?.close();
    await instance?.stop();
    dunst?.kill();
  });

  test('the timer runs on without its window and comes back to finish', { timeout: 120_000 }, async () => {
    assert.equal(await main.evaluate('window.timer.show()'), 'SUCCESS');
    const placed = await poll('the timer on the X server', () => xwindow('Timer').catch(() => undefined));
    assert.deepEqual([placed.x, placed.y, placed.width, placed.height], [1580, 100, 320, 400]);
    assert.match(placed.state, /_NET_WM_STATE_ABOVE/);
    assert.match(placed.state, /_NET_WM_STATE_SKIP_TASKBAR/);

    // The main page's toasts go after a few seconds: every text the toast stack shows is noted as it appears.
    await main.evaluate(`(() => {
      window.toastTexts = [];
      new MutationObserver(() => {
        const stack = document.querySelector('[data-testid="toast-stack"]');
        if (stack && stack.innerText) window.toastTexts.push(stack.innerText);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
      return true;
    })()`);
    const timer = await pageOf('/src/orvel/ui/timer.html');
    await timer.waitFor('the three wheels', "document.querySelectorAll('.wheel').length === 3");
    await keepShown(timer, 'timer-settings');
    await turnWheel(timer, 1, 0);
    await turnWheel(timer, 2, 3);
    await timer.click('시작');
    await main.waitFor(
      'the countdown of 3 s',
      "window.timer.getCurrentState().screen === 'RUNNING' && window.timer.getCurrentState().totalTime === 3",
      5000,
    );

    await timer.click('닫기');
    await main.waitFor('the timer window closed', '!window.timer.isOpen()', 5000);
    assert.equal(await main.evaluate('window.timer.getCurrentState().isRunning'), true);

    const back = await pageOf('/src/orvel/ui/timer.html', [timer.id]);
    await back.waitFor(
      'the completion card',
      "!document.querySelector('.completion').hidden && document.body.innerText.includes('타이머 완료!')",
      15_000,
    );
    await keepShown(back, 'timer-completed');
    assert.equal(await main.evaluate('window.timer.getCurrentState().screen'), 'COMPLETED');

    await poll('the notification in dunst', async () => {
      const history = await run('dunstctl', ['history']);
      return history.includes('타이머 완료') && history.includes('3초 타이머가 완료되었습니다.');
    }, 15_000);
    await main.waitFor('the toast', "window.toastTexts.some((text) => text.includes('3초 타이머가 완료되었습니다.'))", 15_000);
    await back.click('확인');
    await main.evaluate('window.timer.hide()');
  });

  test('the stopwatch paused after two seconds keeps the time it reached', { timeout: 60_000 }, async () => {
    assert.equal(await main.evaluate('window.stopwatch.show()'), 'SUCCESS');
    const stopwatch = await pageOf('/src/orvel/ui/stopwatch.html');
    await stopwatch.click('시작');
    await main.waitFor('the stopwatch running', "window.stopwatch.getCurrentState().screen === 'RUNNING'", 5000);
    // Paused as a person does: once the face shows two seconds. A busy machine may take the click a second late, so
    // the paused face is the time the stopwatch reached (00:02 or a little more), and it stands still.
    await stopwatch.waitFor('00:02 shown', "document.querySelector('.time').textContent === '00:02'", 10_000);
    await stopwatch.click('일시 중지');
    await stopwatch.waitFor('paused', "document.body.innerText.includes('다시 시작')", 15_000);
    const face = () => stopwatch.evaluate("document.querySelector('.time').textContent");
    const paused = await face();
    const { elapsedTime, isPaused } = await main.evaluate('window.stopwatch.getCurrentState()');
    assert.equal(isPaused, true);
    const seconds = Math.floor(elapsedTime / 1000);
    assert.ok(seconds >= 2 && seconds < 10, `paused after ${elapsedTime} ms`);
    assert.equal(paused, `00:${String(seconds).padStart(2, '0')}`);
    await new Promise((resolve) => setTimeout(resolve, 1_500));
    assert.equal(await face(), paused, 'the paused face stands still');
    await keepShown(stopwatch, 'stopwatch-paused');
    await main.evaluate('window.stopwatch.hide()');
  });

  test('the full-screen exit question covers the monitor and Escape cancels', { timeout: 60_000 }, async () => {
    await main.evaluate(`(() => {
      window.exitAnswer = null;
      window.__tovantaE2E.confirmFullscreenExit({ title: 'Exit drawing', message: '그리기를 끝낼까요?\\n저장됩니다.',
        checkboxLabel: '다시 묻지 않기', cancelText: '취소', confirmText: '종료' }).then((answer) => (window.exitAnswer = answer));
      return true;
    })()`);
    const covered = await poll('the question on the X server', () => xwindow('Exit drawing').catch(() => undefined));
    assert.deepEqual([covered.x, covered.y, covered.width, covered.height], [0, 0, 1920, 1080]);
    const question = await pageOf('/src/orvel/ui/fullscreenExitConfirm.html');
    await question.waitFor('the card', "document.querySelector('.title').textContent === 'Exit drawing'");
    await keepShown(question, 'fullscreen-exit');
    await question.click('다시 묻지 않기');
    // The answer closes the window, sometimes before the key's release reaches it.
    await question.press('Escape').catch((error) => assert.match(error.message, /connection closed/));
    await main.waitFor('the answer', 'window.exitAnswer !== null', 10_000);
    assert.deepEqual(await main.evaluate('window.exitAnswer'), { confirmed: false, dontShowAgain: false });
    await poll('the question window gone', async () => (await xwindow('Exit drawing').catch(() => null)) === null, 10_000);
  });
});
