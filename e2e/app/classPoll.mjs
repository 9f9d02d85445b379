// A poll in a running class of a teacher and three students on the stand-in. The teacher opens the poll from the
// header, types a title and three options, makes it named with a 60 s limit and starts it; every student's poll view
// opens; two vote for the first option and one for the second; the teacher sees 3 of 3 voted, 2 and 1 votes with each
// voter's number and name, ends the poll and reads the winner line with the first option. A weighted poll then ends
// on a reel that stops on the option the stand-in drew, and the confetti plays once. Only CDP input acts on the pages.
// Registered as steps of a shared class; each ends with the poll put away on every side.
import assert from "node:assert/strict";
import { test } from "node:test";
import { keep, ko, present, waitShowing } from "./classWalk.mjs";
import { keepMotion } from "./driver.mjs";
import { typeInto } from "./signInSteps.mjs";

// The reel and the confetti play only for engines that were not asked for reduced motion.
keepMotion();

const fill = (text, values) =>
  text.replace(/\{(\w+)\}/g, (_m, name) => String(values[name]));
const textOf = (testId) =>
  `(document.querySelector('[data-testid="${testId}"]')?.textContent ?? null)`;
const dataOf = (testId, key) =>
  `(document.querySelector('[data-testid="${testId}"]')?.dataset.${key} ?? null)`;
const enabled = (testId) =>
  `(() => { const el = document.querySelector('[data-testid="${testId}"]'); return !!el && !el.disabled; })()`;

async function press(page, testId, what = testId) {
  await waitShowing(page, `${what} enabled`, enabled(testId), 30_000);
  await page.clickSelector(`[data-testid="${testId}"]`);
}

// The teacher's creator: title, option titles, then the given setting buttons; starts and waits for the view.
async function startPoll(
  page,
  { title, options, settings = [], plusSteps = 0 },
) {
  await press(page, "landing-poll", "the poll entry");
  await waitShowing(page, "the poll creator", present("poll-creator"));
  await typeInto(page, '[data-testid="poll-title"]', title);
  for (const [index, option] of options.entries()) {
    if (!(await page.evaluate(present(`poll-option-title-${index}`))))
      await press(page, "poll-add-option");
    await typeInto(page, `[data-testid="poll-option-title-${index}"]`, option);
  }
  while (
    (await page.evaluate(
      `document.querySelectorAll('[data-testid^="poll-option-title-"]').length`,
    )) > options.length
  ) {
    await press(page, `poll-option-remove-${options.length}`);
  }
  for (const setting of settings) await press(page, setting);
  for (let i = 0; i < plusSteps; i++) await press(page, "poll-time-plus");
  await press(page, "poll-start", "the start button");
  await waitShowing(
    page,
    "the poll view",
    `${dataOf("poll-view", "status")} === 'open'`,
  );
}

async function vote(student, index) {
  await waitShowing(
    student.page,
    "the student poll view",
    `${dataOf("poll-view", "status")} === 'open'`,
  );
  await press(student.page, `poll-vote-${index}`, `option ${index + 1}`);
  await waitShowing(
    student.page,
    "the own vote counted",
    `${dataOf(`poll-card-${index}`, "optionId")} !== null && !!document.querySelector('[data-testid="poll-card-${index}"]').textContent.includes(${JSON.stringify(ko["poll.myChoice"])})`,
  );
}

// The poll put away: the teacher's creator or view closed; a student's view closed where it offers a close.
async function putAway(teacher, students) {
  for (const page of [teacher, ...students]) {
    for (const testId of ["poll-creator-close", "poll-view-close"]) {
      if (await page.evaluate(present(testId))) await press(page, testId);
    }
  }
  await waitShowing(
    teacher,
    "the poll put away",
    `!${present("poll-creator")} && !${present("poll-view")}`,
  );
}

/** The poll steps in the class of three that `cast.walked` holds. */
export function pollSteps(cast) {
  test(
    "a named majority poll: votes, tallies with voters, and the winner",
    { timeout: 300_000 },
    async () => {
      const { walked } = cast;
      const teacher = walked.teacher.page;
      await startPoll(teacher, {
        title: "Next game",
        options: ["Football", "Tag", "Relay"],
        settings: ["poll-mode-false"],
        plusSteps: 6,
      });
      assert.equal(
        await teacher.evaluate(dataOf("poll-view", "status")),
        "open",
      );
      const [first, second, third] = walked.students;
      await vote(first, 0);
      await vote(second, 0);
      await vote(third, 1);
      await keep(third.page, "poll-student-voted");

      await waitShowing(
        teacher,
        "3 of 3 voted",
        `${dataOf("poll-participation", "responded")} === '3' && ${dataOf("poll-participation", "participants")} === '3'`,
      );
      assert.equal(
        await teacher.evaluate(textOf("poll-participation")),
        fill(ko["poll.participation"], { count: 3, total: 3 }),
      );
      await waitShowing(
        teacher,
        "votes 2 and 1",
        `${dataOf("poll-votes-0", "votes")} === '2' && ${dataOf("poll-votes-1", "votes")} === '1' && ${dataOf("poll-votes-2", "votes")} === '0'`,
      );
      await press(teacher, "poll-voters-toggle-0");
      await press(teacher, "poll-voters-toggle-1");
      await waitShowing(
        teacher,
        "the voters",
        `${present("poll-voters-0")} && ${present("poll-voters-1")}`,
      );
      const voters0 = await teacher.evaluate(textOf("poll-voters-0"));
      const voters1 = await teacher.evaluate(textOf("poll-voters-1"));
      assert.deepEqual(voters0.split(" · ").sort(), ["7 이학생", "8 이학생2"]);
      assert.equal(voters1, "9 이학생3");
      await keep(teacher, "poll-teacher-tallies");

      await press(teacher, "poll-teacher-button", "the end button");
      await waitShowing(
        teacher,
        "the poll closed",
        `${dataOf("poll-view", "status")} === 'closed'`,
      );
      await waitShowing(
        teacher,
        "the winner line",
        `${textOf("poll-status")} === ${JSON.stringify(fill(ko["poll.winner"], { names: "Football" }))}`,
      );
      await waitShowing(
        first.page,
        "the student sees the close",
        `${dataOf("poll-view", "status")} === 'closed'`,
      );
    },
  );

  test(
    "a weighted poll ends on a reel that stops on the drawn option, with confetti once",
    { timeout: 300_000 },
    async () => {
      const { walked } = cast;
      const teacher = walked.teacher.page;
      await press(teacher, "poll-teacher-button", "the new poll button");
      await waitShowing(teacher, "the poll creator", present("poll-creator"));
      await press(teacher, "poll-creator-close");
      await startPoll(teacher, {
        title: "Lucky draw",
        options: ["Red", "Blue"],
        settings: ["poll-decision-weighted_random"],
      });
      const [first, second, third] = walked.students;
      await vote(first, 0);
      await vote(second, 1);
      await vote(third, 0);
      await waitShowing(
        teacher,
        "three votes",
        `${dataOf("poll-participation", "responded")} === '3'`,
      );
      // Every confetti the view shows is counted from here on.
      await teacher.evaluate(`(() => {
      window.pollConfetti = 0;
      new MutationObserver((records) => {
        for (const record of records) for (const node of record.addedNodes) {
          if (node.nodeType === 1 && (node.matches('[data-testid="confetti"]') || node.querySelector('[data-testid="confetti"]'))) window.pollConfetti += 1;
        }
      }).observe(document.body, { subtree: true, childList: true });
      return true;
    })()`);
      await press(teacher, "poll-teacher-button", "the end button");
      await waitShowing(teacher, "the reel", present("poll-reel"));
      assert.equal(
        await teacher.evaluate(textOf("poll-status")),
        ko["poll.drawing"],
      );
      await waitShowing(
        teacher,
        "the reel at its end",
        `${dataOf("poll-reel", "position")} === ${dataOf("poll-reel", "end")}`,
        60_000,
      );
      await waitShowing(
        teacher,
        "the winner line",
        `${textOf("poll-status")} !== ${JSON.stringify(ko["poll.drawing"])}`,
      );
      const status = await teacher.evaluate(textOf("poll-status"));
      const stopped = await teacher.evaluate(dataOf("poll-reel", "optionId"));
      const names = { "option-1": "Red", "option-2": "Blue" };
      const winner = Object.entries(names).find(
        ([, name]) => status === fill(ko["poll.winner"], { names: name }),
      );
      assert.ok(winner, `the status names one option: ${status}`);
      assert.equal(stopped, winner[0]);
      await waitShowing(
        teacher,
        "the confetti over",
        `window.pollConfetti === 1 && !document.querySelector('[data-testid="confetti"]')`,
        30_000,
      );
      await keep(teacher, "poll-weighted-result");
      // Putting the view away and opening it again plays neither the reel nor the confetti again.
      await press(teacher, "poll-view-close");
      await press(teacher, "landing-poll");
      await waitShowing(teacher, "the creator again", present("poll-creator"));
      assert.equal(await teacher.evaluate("window.pollConfetti"), 1);
      await putAway(
        teacher,
        walked.students.map((s) => s.page),
      );
    },
  );
}
