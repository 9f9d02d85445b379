// The candidates a student's machine sends its classmates name its real school-network address. A teacher and a
// student, each a real instance with its own HOME and XDG folders, walk into a running class through the screens
// and the teacher presses the share button; no switch of the web engine is added for loopback WebRTC. Every ICE
// candidate the stand-in relayed from the student names the namespace's only outside address (a veth end "eth0"
// holding 10.99.0.1 with the default route), none is an mDNS name, a relay or an RTCP component, and the student's
// share connection reaches "connected". Needs TOVANTA_EXE and TOVANTA_E2E_WORK. Registered as a step of a shared
// class of one student without the loopback switches; its share is stopped before it ends.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { keep, present, waitShowing } from './classWalk.mjs';
import { poll } from './driver.mjs';
import { pressShareStart } from './sharePicker.mjs';

const LAN_ADDRESS = '10.99.0.1';
const SHARE_BUTTON = '[data-testid="landing-share"]';
// The share button refuses a press sooner than this after the last one it took.
const PRESS_DEBOUNCE_MS = 1_500;

// In the student's page: the states of the WebRTC service's connections for the teacher's share.
const shareStates = (teacherId) => `(() => {
  const service = window.__tovantaE2E.orvelWebRTC.service();
  return [...(service?.peerConnections ?? [])]
    .filter(([key]) => /^(recv-|share-)/.test(key) && key.includes(${JSON.stringify(teacherId)}))
    .map(([key, pc]) => ({ key, state: pc.connectionState }));
})()`;

/** The candidates' step in the class of one student that `cast.walked` holds. */
export const lanCandidatesSteps = (cast) =>
  test('a student’s candidates carry its LAN address, never an mDNS name, a relay or component 2', { timeout: 420_000 }, async () => {
  const { teacher, student, studentId, standin, hostId } = cast.walked;
  await teacher.page.waitFor('the share button', `${present('landing-share')} && !document.querySelector('${SHARE_BUTTON}').disabled`, 60_000);
  await pressShareStart(teacher.page, SHARE_BUTTON);
  const pressedAt = Date.now();

  await poll('the student’s share connection connected', async () =>
    (await student.page.evaluate(shareStates(hostId))).some((c) => c.state === 'connected'), 120_000,
  ).catch(async (error) => {
    throw new Error(`${error.message}; ${JSON.stringify(await student.page.evaluate(shareStates(hostId)))}\n` +
      `${student.instance.log().slice(-6_000)}`);
  });
  await keep(student.page, 'lan-student-connected');

  const fromStudent = standin.control.relayedIceCandidates().filter((entry) => entry.from === studentId);
  assert.ok(fromStudent.length > 0, 'the stand-in relayed no candidate from the student');
  for (const { candidate, type } of fromStudent) {
    const line = String(candidate?.candidate ?? '');
    const [, component, , , address] = line.split(' ');
    assert.equal(address, LAN_ADDRESS, `${type} names another address: ${line}`);
    assert.ok(!/\.local\b/.test(line), `mDNS name sent: ${line}`);
    assert.ok(!/ typ relay\b/.test(line), `relay candidate sent: ${line}`);
    assert.equal(component, '1', `component ${component} sent: ${line}`);
  }

  // The class left as found: the share stopped once the button takes a press again.
  const debounceLeft = PRESS_DEBOUNCE_MS + 200 - (Date.now() - pressedAt);
  if (debounceLeft > 0) await new Promise((resolve) => setTimeout(resolve, debounceLeft));
  await teacher.page.clickUncovered(SHARE_BUTTON);
  await waitShowing(teacher.page, 'the share stopped', `document.querySelector('${SHARE_BUTTON}')?.dataset.sharing === 'false'`, 30_000);
});
