// Binding a class room, against the classroom stand-in in this process: the teacher and two students walk into the
// waiting room; the teacher opens the bind dialog, picks grades 5-1 and 5-2 of the demo school, saves them as
// favourites and binds them, and the stand-in's room holds both classes; the favourites are listed at the next
// opening, also after the stand-in restarted (its database lives on); a school-shared group made of the two
// students is listed with its count; in class the teacher saves a class preset and the stand-in holds it with those
// students. Only CDP input acts on the pages. Screenshots are kept under TOVANTA_E2E_WORK/artefacts.
// Needs TOVANTA_EXE, TOVANTA_E2E_WORK, a display and a session bus.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { keep, ko, present, walkIntoClass, waitShowing } from './classWalk.mjs';
import { poll } from './driver.mjs';
import { clickElement, settled, typeInto } from './signInSteps.mjs';

const exe = process.env.TOVANTA_EXE;
const work = process.env.TOVANTA_E2E_WORK;
assert.ok(exe && work, 'TOVANTA_EXE and TOVANTA_E2E_WORK must be set');
const instances = [];
after(async () => {
  for (const instance of instances) await instance.stop();
});

const SCHOOL = '토반타초등학교';
const step = (name) => `document.querySelector('[data-testid="bind-step"]')?.dataset.step === ${JSON.stringify(name)}`;

// A control of the dialog, scrolled to with the wheel as a person would when it lies below the dialog's fold.
async function press(page, what, selector) {
  const element = `document.querySelector(${JSON.stringify(selector)})`;
  await poll(`${what} in view`, async () => {
    const place = await page.evaluate(`(() => {
      const el = ${element};
      if (!el) return null;
      const box = el.getBoundingClientRect();
      const card = document.querySelector('[data-testid="bind-class-dialog"]').getBoundingClientRect();
      return { inView: box.top >= card.top && box.bottom <= card.bottom, x: card.left + card.width / 2, y: card.top + card.height / 2, below: box.bottom > card.bottom };
    })()`);
    if (!place) return false;
    if (place.inView) return true;
    await page.send('Input.dispatchMouseEvent', { type: 'mouseWheel', x: place.x, y: place.y, deltaX: 0, deltaY: place.below ? 200 : -200 });
    await settled(page);
    return false;
  }, 15_000);
  await clickElement(page, what, element);
}

async function openBindDialog(page, button) {
  await page.clickSelector(`[data-testid="${button}"]`);
  await waitShowing(page, 'the classes of the demo school', `${step('target')} && document.querySelector('[data-testid="bind-school-name"]')?.textContent === ${JSON.stringify(SCHOOL)}`);
}

const favouriteNames = `[...document.querySelectorAll('[data-favourite-id] button:first-child')].map((b) => b.textContent).sort().join('|')`;

async function favouritesListed(page, keepAs) {
  await press(page, 'the change-school button', '[data-testid="bind-change-school"]');
  await waitShowing(page, 'the two favourites', `${step('search')} && ${favouriteNames} === ${JSON.stringify(`${SCHOOL} 5-1|${SCHOOL} 5-2`)}`);
  await keep(page, keepAs);
  await closeDialog(page);
}

async function closeDialog(page) {
  await clickElement(page, 'the dialog close button', `document.querySelector('[data-testid="bind-class-dialog"] > button:last-child')`);
  await page.waitFor('the bind dialog closed', `!${present('bind-class-dialog')}`, 10_000);
}

test('the teacher binds two classes, keeps them as favourites, shares a group and saves a class preset', async () => {
  const { teacher, students, standin, roomCode } = await walkIntoClass({
    exe,
    work,
    instances,
    names: { teacher: 'bind-teacher', student: 'bind-student' },
    students: 2,
    startClass: false,
  });
  const page = teacher.page;

  // Grades 5-1 and 5-2 of the demo school, saved as favourites, then bound.
  await openBindDialog(page, 'waiting-bind');
  await press(page, 'class 5-1', '[data-class-key="regular:5:1"] input');
  await press(page, 'class 5-2', '[data-class-key="regular:5:2"] input');
  await waitShowing(page, 'the confirm text', `document.querySelector('[data-testid="bind-confirm"]')?.textContent === '2개 대상 적용'`);
  await press(page, 'the save-favourites button', '[data-testid="bind-save-favourites"]');
  await waitShowing(page, 'the saved notice', `document.querySelector('[data-testid="bind-notice"]')?.textContent === ${JSON.stringify(ko['bindClass.favorites.savedMessage'])}`);
  await keep(page, 'bind-teacher-two-classes');
  await press(page, 'the confirm button', '[data-testid="bind-confirm"]');
  await page.waitFor('the bind dialog closed', `!${present('bind-class-dialog')}`, 15_000);
  await poll('both classes bound at the stand-in', () => JSON.stringify(standin.control.roomSnapshot(roomCode)?.targetClasses) === '["5-1","5-2"]', 15_000);
  assert.equal(standin.control.roomSnapshot(roomCode).schoolCode, '7011001');
  await waitShowing(page, 'the binding shown', `document.querySelector('[data-testid="waiting-bound"]')?.textContent === '5-1, 5-2'`);

  // The favourites at the next opening, and again after the stand-in restarted.
  await openBindDialog(page, 'waiting-bind-edit');
  await favouritesListed(page, 'bind-teacher-favourites');
  standin.control.restartForgettingRooms();
  await poll('the room back at the stand-in', () => standin.control.roomSnapshot(roomCode)?.members.length === 3, 60_000);
  await waitShowing(page, 'the host waiting room again', `document.querySelector('[data-testid="screen-WaitingRoom"]')?.dataset.role === 'host'`, 60_000);
  await page.clickSelector('[data-testid="waiting-bind-edit"], [data-testid="waiting-bind"]');
  await waitShowing(page, 'the classes of the demo school', step('target'));
  await favouritesListed(page, 'bind-teacher-favourites-after-restart');

  // A group of the two students, shared with the school, listed with its count.
  await openBindDialog(page, 'waiting-bind-edit');
  await press(page, 'the add-group button', '[data-testid="bind-group-add"]');
  await typeInto(page, '[data-testid="bind-group-name"]', '방송부');
  await press(page, 'the school-share choice', '[data-testid="bind-group-form"] label:nth-of-type(2) input');
  for (const name of ['이학생', '이학생2']) {
    const box = `[...document.querySelectorAll('[data-testid="bind-group-form"] label')].find((l) => l.textContent.startsWith(${JSON.stringify(`${name} `)}))?.querySelector('input')`;
    await page.waitFor(`${name} offered`, `!!${box}`, 15_000);
    await clickElement(page, `${name}'s box`, box);
  }
  await waitShowing(page, 'the save-members button', `document.querySelector('[data-testid="bind-group-save"]')?.textContent === ${JSON.stringify(ko['bindClass.customGroup.saveMembers'])}`);
  await press(page, 'the save-members button', '[data-testid="bind-group-save"]');
  const listed = `[...document.querySelectorAll('[data-testid="bind-custom-groups"] [data-group-id]')].map((l) => l.dataset.scope + ' ' + l.textContent).join('|')`;
  await waitShowing(page, 'the shared group with its count', `${listed} === ${JSON.stringify(`school 방송부 ${ko['bindClass.count.students'].replace('{count}', '2')}`)}`);
  await keep(page, 'bind-teacher-group');
  await closeDialog(page);

  // In class: the class preset with those students.
  await page.clickSelector('[data-testid="waiting-start"]');
  await waitShowing(page, 'the teacher in class', `document.querySelector('[data-testid="screen-Landing"]')?.dataset.role === 'host'`);
  for (const student of students) {
    await waitShowing(student.page, 'the student in class', `document.querySelector('[data-testid="screen-Landing"]')?.dataset.role === 'participant'`);
  }
  await page.clickUncovered('[data-testid="landing-extra"]');
  await page.clickUncovered('[data-testid="landing-save-class-preset"]');
  const presets = await poll('the class preset at the stand-in', () => {
    const kept = standin.control.classPresets();
    return kept.length === 1 ? kept : null;
  }, 15_000);
  assert.equal(presets[0].scope, 'private');
  assert.equal(presets[0].schoolCode, '7011001');
  assert.deepEqual(presets[0].students.map((s) => `${s.userName} ${s.grade}-${s.class}`).sort(), ['이학생 5-1', '이학생2 5-1']);
  assert.ok(presets[0].students.every((s) => typeof s.sessionKey === 'string' && s.sessionKey), 'each student keeps its session key');
  await waitShowing(page, 'the saved notice', `document.body.innerText.includes('반 프리셋을 저장했습니다.')`, 10_000);
  await keep(page, 'bind-teacher-class-preset');
});
