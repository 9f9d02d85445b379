// Drawing together: a teacher and one student on a coloured display of its own walk into a class. The teacher picks
// "draw together" in the student's tile menu: the student comes into full view, the student grants at once, and
// both open the drawing overlay. A pen stroke on the teacher's canvas shows on the student's canvas, and the
// student's stroke on the teacher's; both travel on the pages' drawing channel, none through the service. Closing the full view asks first (the full-screen exit question), and leaving
// ends the drawing on both sides. Then the student is presented and its instance stopped: the presentation ends on
// the teacher. All input goes by CDP; the canvases' pixels are read. Runs in a network namespace with a veth pair;
// needs TOVANTA_EXE, TOVANTA_E2E_WORK, TOVANTA_SCREEN_PAINTER, a display and a session bus.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { poll } from './driver.mjs';
import { keep, ko, present, walkIntoClass } from './classWalk.mjs';
import { LOOPBACK_WEBRTC_FLAGS } from './classRoomHooks.mjs';
import { colouredDisplays } from './colouredDisplays.mjs';
import { windowPage } from './desktopWindows.mjs';
import { chooseFromTileMenu } from './tileMenu.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
const painterExe = process.env.TOVANTA_SCREEN_PAINTER;
assert.ok(exe && work && painterExe, 'TOVANTA_EXE, TOVANTA_E2E_WORK and TOVANTA_SCREEN_PAINTER must be set');

const js = (value) => JSON.stringify(value);
const whiteboard = 'window.__tovantaE2E.orvelWebRTC.service().whiteboard';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const displays = colouredDisplays(painterExe);
const instances = [];
const pages = [];
after(async () => {
  for (const page of pages) page.close();
  for (const instance of instances) await instance.stop();
  await displays.quitAll();
});

// Inked pixels of the canvas page's stroke layer in rows [top, bottom) (the whole height without them).
const inked = (top = null, bottom = null) => `(() => {
  const layer = document.querySelector('#strokes');
  const y0 = ${top} ?? 0;
  const y1 = Math.min(layer.height, ${bottom} ?? layer.height);
  const data = layer.getContext('2d').getImageData(0, y0, layer.width, Math.max(1, y1 - y0)).data;
  let count = 0;
  for (let i = 3; i < data.length; i += 4) if (data[i] > 0) count += 1;
  return count;
})()`;

// A pen stroke across the canvas page at `fraction` of its height, as a person drags it, through CDP input.
async function penStroke(control, canvas, fraction) {
  await control.clickSelector('[data-tool="pen"]');
  await canvas.waitFor('the canvas taking the mouse', "document.querySelector('#root').style.cursor === 'crosshair'", 10_000);
  const { width, height } = await canvas.evaluate('({ width: innerWidth, height: innerHeight })');
  const y = Math.round(height * fraction);
  const send = (type, x, buttons) =>
    canvas.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons, clickCount: 1 });
  await send('mouseMoved', 10, 0);
  await send('mousePressed', 10, 1);
  for (let x = 10; x <= width - 10; x += Math.round(width / 40)) await send('mouseMoved', x, 1);
  await send('mouseReleased', width - 10, 0);
  return y;
}

test('teacher and student draw on the student\'s screen together, leave the full view, and a presentation ends with its student', { timeout: 600_000 }, async () => {
  const screens = await displays.start(1);
  const env = { QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_WEBRTC_FLAGS };
  const { teacher, students, standin, roomCode, hostId } = await walkIntoClass({
    exe, work, instances, names: { teacher: 'together-teacher', student: 'together-student' }, students: 1,
    env: { teacher: env, students: screens.map((DISPLAY) => ({ ...env, DISPLAY })) },
  });
  screens.forEach((display, index) => displays.paint(display, index));
  const [student] = students;
  const id = student.studentId;
  await teacher.page.recordConsole(join(work, 'teacher-console.log'));
  for (const side of [teacher, student])
    await side.page.waitFor('the drawing global', "typeof window.drawingControl?.isOpenSync === 'function'", 30_000);

  // From the tile menu: the student comes into full view, the request goes, the student grants at once.
  await teacher.page.waitFor("the student's tile", present(`landing-student-${id}`), 60_000);
  await chooseFromTileMenu(teacher.page, id, 'bidirectionalDrawing');
  await teacher.page.waitFor('the full view of the student', `document.querySelector('[data-testid="landing-focus-view"]')?.dataset.clientId === ${js(id)}`, 30_000);
  await student.page.waitFor("the drawing open on the student's screen", 'window.drawingControl.isOpenSync()', 30_000);
  await teacher.page.waitFor("the drawing open on the teacher's", 'window.drawingControl.isOpenSync()', 30_000);
  // The student's picture must be placed in the full view before a stroke can be mapped onto it.
  await teacher.page.waitFor("the student's video in the full view", `(document.querySelector('[data-drawing-screen=${js(id)}] video')?.videoWidth ?? 0) > 0`, 60_000);

  // The session opened the drawing channel between the two pages; strokes wait for it rather than take the relay.
  await teacher.page.waitFor('the drawing channel open to the student', `${whiteboard}.hasOpenChannel(${js(id)})`, 30_000);
  await student.page.waitFor('the drawing channel open to the teacher', `${whiteboard}.hasOpenChannel(${js(hostId)})`, 30_000);
  const laneBefore = await student.page.evaluate(`${whiteboard}.stats()`);

  const teacherCanvas = await windowPage(teacher.instance, pages, 'drawingCanvas.html');
  const teacherControl = await windowPage(teacher.instance, pages, 'drawingControl.html');
  const studentCanvas = await windowPage(student.instance, pages, 'drawingCanvas.html');
  const studentControl = await windowPage(student.instance, pages, 'drawingControl.html');

  // The teacher's stroke across the middle of the monitor crosses the student's picture: it shows on the student.
  const teacherRow = await penStroke(teacherControl, teacherCanvas, 0.5);
  await teacherCanvas.waitFor("the teacher's stroke drawn", `${inked()} > 0`, 10_000);
  await studentCanvas.waitFor("the teacher's stroke on the student's canvas", `${inked()} > 0`, 20_000);
  await studentCanvas.keepScreenshot('together-student-canvas');

  // The student's stroke near the top of its own screen shows on the teacher's canvas, away from the teacher's row.
  const before = await teacherCanvas.evaluate(`${inked(0, teacherRow - 30)} + ${inked(teacherRow + 30)}`);
  await penStroke(studentControl, studentCanvas, 0.2);
  await teacherCanvas.waitFor("the student's stroke on the teacher's canvas", `${inked(0, teacherRow - 30)} + ${inked(teacherRow + 30)} > ${before}`, 20_000);
  await teacherCanvas.keepScreenshot('together-teacher-canvas');
  const laneAfter = await student.page.evaluate(`${whiteboard}.stats()`);
  assert.ok(laneAfter.received > laneBefore.received, `no drawing arrived on the student's channel: ${js(laneAfter)}`);
  assert.ok(laneAfter.sent > laneBefore.sent, `the student's stroke did not leave on its channel: ${js(laneAfter)}`);
  assert.equal(standin.control.roomSnapshot(roomCode).drawings.strokes, 0, 'a stroke took the service relay');

  // Closing the full view while drawing asks first; leaving ends the drawing on both sides.
  await teacher.page.clickSelector('[data-testid="landing-focus-close"]');
  const question = await windowPage(teacher.instance, pages, 'fullscreenExitConfirm.html');
  await question.waitFor('the question', `document.querySelector('.title')?.textContent === ${js(ko['drawing.fullscreenExit.title'])}`, 10_000);
  await keep(question, 'together-exit-question');
  await question.click(ko['common.leave']).catch((error) => assert.match(error.message, /connection closed/));
  await teacher.page.waitFor('back to the grid', `!${present('landing-focus-view')}`, 20_000);
  await teacher.page.waitFor("the teacher's drawing closed", '!window.drawingControl.isOpenSync()', 20_000);
  await student.page.waitFor("the student's drawing closed", '!window.drawingControl.isOpenSync()', 20_000);

  // The student presented, then its instance stopped: the presentation ends on the teacher.
  // Right after the full view the student's realtime video is still being set up again, and a start may time out
  // in its preparation (shown to the teacher); the teacher tries again, as a person would.
  let started = false;
  for (let attempt = 1; attempt <= 3 && !started; attempt++) {
    await chooseFromTileMenu(teacher.page, id, 'presentationStart');
    started = await poll('the presentation active at the service', () => standin.control.roomSnapshot(roomCode).presentation.active, 40_000)
      .then(() => true, () => false);
  }
  assert.ok(started, 'the presentation never started');
  // While the student's frames come, the presentation stays beyond the 15 s a silent one is given.
  await sleep(20_000);
  assert.equal(standin.control.roomSnapshot(roomCode).presentation.active, true, 'a live presentation was ended');
  await student.instance.stop();
  await poll('the presentation ended at the service', () => standin.control.roomSnapshot(roomCode).presentation.active === false, 60_000);
  await keep(teacher.page, 'together-presentation-ended');
});
