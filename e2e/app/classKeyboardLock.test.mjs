// A student's keyboard locked by the teacher while every core of the machine is busy: two instances walk into a
// running class; the student's page holds a text field with the keyboard focus, which takes what xdotool types;
// then one CPU burner per core starts, the teacher locks the student's keyboard through the touch-control socket,
// the student's blocker reports the lock, and what is typed into the field changes nothing until the teacher
// releases it; the burners stop after. Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, test } from 'node:test';
import { promisify } from 'node:util';
import { walkIntoClass } from './classWalk.mjs';
import { keyboardHelpersOf } from './keyboardHelpers.mjs';
import { startCpuBurners } from './cpuBurners.mjs';
import { poll } from './driver.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');

const run = promisify(execFile);
const type = (...keys) => run('xdotool', ['key', ...keys]);
const FIELD = 'kbd-lock-field';
const field = `document.getElementById(${JSON.stringify(FIELD)})`;

const instances = [];
let stopBurners = null;
after(async () => {
  await stopBurners?.();
  for (const instance of instances) await instance.stop();
});

// The largest visible top-level window of the process: the main window.
async function mainWindowOf(pid) {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]);
  let best = null;
  for (const id of stdout.split('\n').filter(Boolean)) {
    const geometry = (await run('xdotool', ['getwindowgeometry', '--shell', id])).stdout;
    const value = (name) => Number(new RegExp(`^${name}=(\\d+)$`, 'm').exec(geometry)?.[1] ?? 0);
    const area = value('WIDTH') * value('HEIGHT');
    if (!best || area > best.area) best = { id, area };
  }
  assert.ok(best, `no visible window of process ${pid}`);
  return best.id;
}

test("the teacher locks a student's keyboard on a busy machine and releases it", { timeout: 420_000 }, async () => {
  const { teacher, student, studentId } = await walkIntoClass({
    exe,
    work,
    instances,
    names: { teacher: 'lock-teacher', student: 'lock-student' },
  });
  const value = () => student.page.evaluate(`${field}.value`);
  const blocked = () => student.page.evaluate(`window.__tovantaE2E.OrvelAPI.invoke('input_blocker_is_blocked')`);
  // The student's window takes the X focus and the field the page's focus.
  const window = await mainWindowOf(student.instance.child.pid);
  const focus = async () => {
    await run('xdotool', ['windowfocus', '--sync', window]);
    assert.equal(await student.page.evaluate(`(${field}.focus(), document.activeElement === ${field})`), true);
  };
  await student.page.evaluate(`(() => {
    const input = document.createElement('input');
    input.id = ${JSON.stringify(FIELD)};
    input.style.cssText = 'position:fixed;top:8px;left:8px;z-index:2147483647';
    document.body.appendChild(input);
  })()`);
  await focus();
  await type('a');
  await poll('the first key in the field', async () => (await value()) === 'a', 10_000);

  const touch = (enabled) =>
    teacher.page.evaluate(`(async () => {
      const room = window.__tovantaE2E.classRoom.roomState();
      const socket = window.__tovantaE2E.teacherShare.ServiceManager.getInstance().getService('touchControl');
      const options = { blockTouch: false, blockMouse: false, blockKeyboard: true };
      const reply = await socket.setTouchControl(room.roomId, ${enabled}, [${JSON.stringify(studentId)}], options);
      return JSON.parse(JSON.stringify(reply ?? null));
    })()`);

  stopBurners = await startCpuBurners();
  try {
    const locked = await touch(true);
    assert.deepEqual(locked?.failedClientIds ?? [], [], JSON.stringify(locked));
    // A class may start in focus mode, which already blocks: the lock has come once the keyboard helper runs.
    const helpers = () => keyboardHelpersOf(student.instance.child.pid).map((helper) => helper.program);
    await poll('the student locked with its keyboard helper', async () =>
      (await blocked()) === true && helpers().length > 0, 60_000);
    assert.doesNotMatch(student.instance.log(), /Keyboard hook helper install timed out/);
    assert.deepEqual(helpers(), ['tovanta-keyboard-helper']);

    await focus();
    await type('x', 'y', 'z', 'BackSpace', 'ctrl+a', 'Delete');
    assert.equal(await value(), 'a', 'typing changed the field of a locked student');

    await touch(false);
    await poll('the student released', async () => (await blocked()) === false, 60_000);
    assert.deepEqual(helpers(), [], 'no helper is left');
  } finally {
    await stopBurners();
    stopBurners = null;
  }

  // Whatever the lock swallowed would have arrived before the marker.
  await focus();
  await type('b');
  await poll('the marker in the field', async () => (await value()).endsWith('b'), 20_000);
  assert.equal(await value(), 'ab', 'only the keys typed outside the lock reached the field');
});
