// The group dialog in a running class of a teacher and three students, with a strict restriction between the first
// two held by the stand-in's school roster. Only CDP input acts: the teacher opens the dialog from the header with two
// teams, drags the first of the pair onto team 1 (a real press, moves and release), then the second: the alert says
// they cannot share a team and the second stays unassigned. With team 1 emptied again, automatic assignment ("all")
// puts the pair in different teams and the third student in a team too. A tag made from a selection of two students
// holds them, and choosing that tag in the header's group menu leaves only their tiles in the teacher's grid (read
// from the student tiles present in the host's grid).
// Registered as a step of a shared class: it ends with the grid showing every student again.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { keep, present, visibleText, waitShowing } from './classWalk.mjs';
import { clickElement, pressButton, settled, typeInto } from './signInSteps.mjs';

const DEMO_SCHOOL_CODE = '7011001';
const STRICT_TITLE = '같은 모둠으로 배치할 수 없습니다';
const sel = (testId) => `[data-testid="${testId}"]`;

const centreOf = (page, selector) =>
  page.evaluate(`(() => {
    const box = document.querySelector(${JSON.stringify(selector)})?.getBoundingClientRect();
    return box && box.width > 0 ? { x: box.left + box.width / 2, y: box.top + box.height / 2 } : null;
  })()`);

// A drag as a hand makes it: press on the chip, move in steps onto the target with the button held, release there.
async function drag(page, fromSelector, toSelector) {
  const from = await centreOf(page, fromSelector);
  const to = await centreOf(page, toSelector);
  assert.ok(from && to, `nothing to drag from ${fromSelector} to ${toSelector}`);
  await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: from.x, y: from.y });
  await page.send('Input.dispatchMouseEvent', { type: 'mousePressed', x: from.x, y: from.y, button: 'left', buttons: 1, clickCount: 1 });
  const steps = 10;
  for (let i = 1; i <= steps; i += 1) {
    const x = from.x + ((to.x - from.x) * i) / steps;
    const y = from.y + ((to.y - from.y) * i) / steps;
    await page.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y, button: 'left', buttons: 1 });
  }
  await page.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x: to.x, y: to.y, button: 'left', buttons: 0, clickCount: 1 });
}

// The team (1-based) a student's chip sits in, or 0 while unassigned; null when it is nowhere.
const teamOf = (page, id) =>
  page.evaluate(`(() => {
    const member = document.querySelector('[data-testid="group-member-${id}"]');
    if (member) return Number(member.closest('[data-testid^="group-team-"]').dataset.testid.slice('group-team-'.length));
    return document.querySelector('[data-testid="group-pool"] [data-testid="group-student-${id}"]') ? 0 : null;
  })()`);

const gridTiles = (page, ids) =>
  page.evaluate(`${JSON.stringify(ids)}.filter((id) => !!document.querySelector('[data-testid="landing-grid"] [data-testid="landing-student-' + id + '"]'))`);

/** The group dialog's step in the class of three that `cast.walked` holds. */
export const groupSettingsSteps = (cast) => describe('the group dialog', () => {
  let walked;
  let page;
  let ids;

  before(() => {
    walked = cast.walked;
    page = walked.teacher.page;
    ids = walked.students.map((s) => s.studentId);
    walked.standin.control.addRestriction(
      DEMO_SCHOOL_CODE,
      { name: '이학생', grade: '5', cls: '1', number: 7 },
      { name: '이학생2', grade: '5', cls: '1', number: 8 },
      'strict',
    );
  });

  test('a strict pair is kept apart by hand and automatically; a tag filters the grid', { timeout: 300_000 }, async () => {
    await waitShowing(page, 'the three tiles', `${JSON.stringify(ids)}.every((id) => !!document.querySelector('[data-testid="landing-student-' + id + '"]'))`);
    await page.clickUncovered(sel('landing-group-settings'));
    await waitShowing(page, 'the group dialog', `${present('group-settings')} && ${present(`group-student-${ids[2]}`)}`);
    assert.equal(await page.evaluate(`document.querySelector('${sel('group-team-count')}').textContent`), '2');
    await keep(page, 'gt-group-dialog');

    // The first of the pair goes onto team 1; the second is refused there.
    await drag(page, sel(`group-student-${ids[0]}`), sel('group-team-1'));
    await waitShowing(page, 'the first in team 1', `${present(`group-member-${ids[0]}`)}`);
    assert.equal(await teamOf(page, ids[0]), 1);
    await drag(page, sel(`group-student-${ids[1]}`), sel('group-team-1'));
    await waitShowing(page, 'the strict alert', visibleText(STRICT_TITLE));
    await keep(page, 'gt-group-strict-alert');
    await pressButton(page, '확인', '[role="alertdialog"]');
    await page.waitFor('the alert closed', `!${visibleText(STRICT_TITLE)}`, 10_000);
    assert.equal(await teamOf(page, ids[1]), 0, 'the second of the pair stays unassigned');

    // Everyone unassigned again, then the automatic assignment with both kinds of restriction.
    await clickElement(page, 'the remove button of the first', `document.querySelector('${sel(`group-member-${ids[0]}`)} button')`);
    await waitShowing(page, 'the first back in the pool', `${present(`group-student-${ids[0]}`)}`);
    assert.equal(await page.evaluate(`document.querySelector('${sel('group-auto-mode-all')}').checked`), true);
    await page.clickSelector(sel('group-auto'));
    await waitShowing(page, 'everyone in a team', `!document.querySelector('[data-testid="group-pool"] [data-testid^="group-student-"]')`);
    const teams = await Promise.all(ids.map((id) => teamOf(page, id)));
    assert.ok(teams.every((team) => team >= 1), `every student in a team: ${teams}`);
    assert.notEqual(teams[0], teams[1], 'the strict pair in different teams');
    await keep(page, 'gt-group-auto');

    // A tag from a selection of the first and the third.
    await page.clickSelector(sel('group-tab-tag'));
    await typeInto(page, sel('group-tag-name'), '발표');
    await page.clickSelector(sel('group-tag-create'));
    await waitShowing(page, 'the new tag', `document.querySelector('${sel('group-tag-1')}')?.dataset.groupName === '발표'`);
    for (const id of [ids[0], ids[2]]) {
      await page.clickSelector(sel(`group-student-${id}`));
      await waitShowing(page, 'the chip selected', `document.querySelector('${sel(`group-student-${id}`)}').dataset.selected === 'true'`);
    }
    await page.clickSelector(sel('group-tag-1-assign'));
    await waitShowing(page, 'the tag holding two', `${present(`group-tag-member-${ids[0]}`)} && ${present(`group-tag-member-${ids[2]}`)} && !${present(`group-tag-member-${ids[1]}`)}`);
    await keep(page, 'gt-group-tag');
    await page.clickSelector(sel('group-settings-close'));
    await page.waitFor('the dialog closed', `!${present('group-settings')}`, 10_000);

    // The header's group menu narrows the grid to the tag's members.
    assert.deepEqual(await gridTiles(page, ids), ids);
    await page.clickUncovered(sel('landing-group-menu'));
    await waitShowing(page, 'the group menu', present('landing-group-menu-list'));
    await clickElement(page, 'the tag in the menu', `[...document.querySelectorAll('${sel('landing-group-menu-tag')}')].find((el) => el.dataset.name === '발표')`);
    await waitShowing(page, 'only the tagged tiles', `${JSON.stringify([ids[1]])}.every((id) => !document.querySelector('[data-testid="landing-grid"] [data-testid="landing-student-' + id + '"]'))`);
    await settled(page);
    assert.deepEqual(await gridTiles(page, ids), [ids[0], ids[2]]);
    await keep(page, 'gt-grid-filtered');

    // Every student in the grid again for the steps after this one.
    await page.clickUncovered(sel('landing-group-menu'));
    await waitShowing(page, 'the group menu again', present('landing-group-menu-list'));
    await page.clickSelector('[data-testid="landing-group-menu-list"] [data-group-id="all"]');
    await waitShowing(page, 'every tile again', `document.querySelector('${sel('landing-group-menu')}')?.dataset.filter === 'all' && ${JSON.stringify(ids)}.every((id) => !!document.querySelector('[data-testid="landing-grid"] [data-testid="landing-student-' + id + '"]'))`);
  });
});
