// The setup code on the sign-in and class-selection screens against the classroom stand-in, the administrator's
// console played by this test through the stand-in's command queue: the sign-in screen shows the machine's setup
// code; a long press on it shows a confirmation code the stand-in issued; an identification paints the window
// violet; a student grant lands the machine on the class selection as that student, a sign-out returns it to the
// sign-in screen and a teacher grant signs the demo teacher in. With its setup data gone (a fresh HOME on the same
// machine) the machine asks for its registration code: a wrong one is refused with the attempts left, the right one
// enrols it again under the same setup code. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { AppInstance, passFirstStart, poll } from './driver.mjs';
import { classSelection, present, uncovered, waitShowing } from './classWalk.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const { startStandin } = await import('../../tools/classroom-standin/dist/index.js');
const standin = await startStandin();
const folder = join(work, 'setup-overlay');
const running = [];

after(async () => {
  await Promise.all(running.map((instance) => instance.stop()));
  await standin.close();
});

const TEACHER = { email: 'teacher@demo.tovanta.example', password: 'tovanta-demo' };
const STUDENT = {
  accountType: 'STUDENT',
  studentName: '박설정',
  schoolName: '토반타초등학교',
  studentGrade: '5',
  studentClass: '1',
  studentNumber: 9,
  schoolCode: '7011001',
  neisOfficeCode: 'B10',
  schoolId: 1001,
};

async function launch(fresh) {
  const env = {
    TOVANTA_SERVICE_URL: standin.url,
    TOVANTA_ACCOUNT_URL: standin.url,
    TOVANTA_SCHOOL_INFO_URL: standin.url,
    TOVANTA_LOG: 'info',
  };
  const instance = await AppInstance.start(exe, folder, env, { fresh });
  running.push(instance);
  const page = await instance.page();
  await passFirstStart(page);
  await page.waitFor('the landing', `${present('auth-landing')} && !document.getElementById('pre-app-loading')`, 60_000);
  await uncovered(page);
  return { instance, page };
}

const setupCodeText = `document.querySelector('[data-testid="setup-code"]')?.textContent ?? null`;

// The centre of the setup code label, in CSS pixels.
const labelCentre = (page) =>
  page.evaluate(`(() => {
    const box = document.querySelector('[data-testid="setup-code"]').getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  })()`);

async function longPress(page) {
  const { x, y } = await labelCentre(page);
  await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
  await page.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', buttons: 1, clickCount: 1 });
  await new Promise((resolve) => setTimeout(resolve, 900));
  await page.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', buttons: 0, clickCount: 1 });
}

// The console's command, queued for polling, and its acknowledged receipt.
async function command(deviceId, commandType, params) {
  const id = standin.control.queueSetupCommand(deviceId, commandType, { params });
  return poll(`the ${commandType} acknowledged`, () => {
    const seen = standin.control.setupCommand(id);
    return seen.status === 'ACKNOWLEDGED' && seen;
  }, 90_000);
}

async function eraseField(page, selector) {
  await page.clickSelector(selector);
  const length = await page.evaluate(`document.querySelector(${JSON.stringify(selector)}).value.length`);
  for (let i = 0; i < length; i += 1) {
    await page.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Backspace', code: 'Backspace', windowsVirtualKeyCode: 8 });
    await page.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Backspace', code: 'Backspace', windowsVirtualKeyCode: 8 });
  }
}

test('the setup code, the confirmation code, identification, remote sign-in and re-registration', async () => {
  let { instance, page } = await launch(true);

  const device = await poll('the machine waiting at the stand-in', () =>
    standin.control.setupDevices().find((d) => d.state === 'LOGIN_WAITING'),
  );
  await page.waitFor('the setup code shown', `${setupCodeText} === ${JSON.stringify(device.setupCode)}`, 30_000);
  await page.keepScreenshot('setup-overlay-sign-in');

  // A long press issues a confirmation code at the stand-in and shows it.
  await longPress(page);
  await page.waitFor('the confirmation code', present('setup-confirmation-code'), 20_000);
  const shown = await page.evaluate(`document.querySelector('[data-testid="setup-confirmation-code"]').textContent`);
  const issued = standin.control.setupConfirmations();
  assert.equal(issued.length, 1);
  assert.deepEqual({ deviceId: issued[0].deviceId, code: issued[0].code }, { deviceId: device.stableDeviceId, code: shown });
  await page.keepScreenshot('setup-overlay-confirmation');
  await page.click('닫기');
  await page.waitFor('the card closed', `!${present('setup-confirmation')}`, 10_000);

  // Identification: a violet layer over the whole window, twice.
  const identifyId = standin.control.queueSetupCommand(device.stableDeviceId, 'IDENTIFY_SCREEN', { params: { flashes: 2 } });
  await page.waitFor('the flash', present('setup-flash'), 30_000);
  const layer = await page.evaluate(`(() => {
    const el = document.querySelector('[data-testid="setup-flash"]');
    const box = el.getBoundingClientRect();
    return { colour: getComputedStyle(el).backgroundColor, covers: box.left <= 0 && box.top <= 0 &&
      box.right >= window.innerWidth && box.bottom >= window.innerHeight };
  })()`);
  assert.deepEqual(layer, { colour: 'rgb(124, 58, 237)', covers: true });
  await page.keepScreenshot('setup-overlay-identify');
  const identified = await poll('the identification acknowledged', () => {
    const seen = standin.control.setupCommand(identifyId);
    return seen.status === 'ACKNOWLEDGED' && seen;
  }, 60_000);
  assert.deepEqual(identified.result, { status: 'COMPLETED', result: { state: 'LOGIN_WAITING' } });

  // A student grant: the class selection as that student.
  const granted = await command(device.stableDeviceId, 'LOGIN_GRANT', STUDENT);
  assert.deepEqual(granted.result, { status: 'COMPLETED', result: { state: 'LOGIN_WAITING' } });
  await classSelection(page, 'student');
  await waitShowing(page, 'the student named', `document.body.innerText.includes(${JSON.stringify(STUDENT.studentName)})`);
  await page.keepScreenshot('setup-overlay-student');

  // A sign-out returns the machine to the sign-in screen.
  const loggedOut = await command(device.stableDeviceId, 'LOGOUT');
  assert.deepEqual(loggedOut.result, { status: 'COMPLETED', result: { state: 'CLASS_SELECTION_IDLE' } });
  await page.waitFor('the sign-in screen', present('auth-landing'), 30_000);

  // A teacher grant with the demo account.
  const teacher = await command(device.stableDeviceId, 'LOGIN_GRANT', { accountType: 'TEACHER', ...TEACHER });
  assert.deepEqual(teacher.result, { status: 'COMPLETED', result: { state: 'LOGIN_WAITING' } });
  await classSelection(page, 'teacher');
  await page.keepScreenshot('setup-overlay-teacher');

  // Reinstalled: the same machine without its setup data asks for its registration code.
  await instance.stop();
  ({ instance, page } = await launch(true));
  await page.waitFor('the registration card', present('setup-recovery'), 60_000);
  await page.keepScreenshot('setup-overlay-registration');
  const input = '[data-testid="setup-recovery"] input';
  await page.clickSelector(input);
  await page.type('00000000');
  await page.click('등록');
  await waitShowing(
    page,
    'the refusal',
    `document.querySelector('[data-testid="setup-recovery-error"]')?.textContent === "등록 코드가 맞지 않습니다. 남은 시도 4회"`,
  );
  await eraseField(page, input);
  await page.type(device.registrationCode);
  await page.click('등록');
  await page.waitFor('the card gone', `!${present('setup-recovery')}`, 30_000);
  await page.waitFor('the setup code back', `${setupCodeText} === ${JSON.stringify(device.setupCode)}`, 30_000);
  assert.equal(standin.control.setupDevices().length, 1);
  page.close();
});
