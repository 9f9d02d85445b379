// For the tests whose subject is a service under the screens (the WebRTC service, the file transport): two instances
// enter one class room through the page's test handle instead of walking the screens, so the test can drive the
// service itself. Tests of what a person does walk in with classWalk.mjs.
import assert from 'node:assert/strict';

/** Runs `fn` (a function without outer references) in `page` with `arg`, and resolves with its result. */
export const call = (page, fn, arg) => page.evaluate(`(${fn})(${JSON.stringify(arg ?? null)})`);

// In a page: connect the service socket, make the page's services, and create or join the room.
async function enterRoom({ clientId, token, roomCode }) {
  const handle = window.__tovantaE2E.orvelWebRTC;
  await handle.connectionManager().ensureConnection(clientId, token);
  const registry = handle.serviceManager();
  await registry.initializeServices(clientId);
  const room = registry.getService('room');
  const state = roomCode
    ? await room.joinRoom(clientId, roomCode, token, { type: 'student', userName: clientId })
    : await room.createRoom(clientId, token, { type: 'teacher' });
  return { roomId: state.roomId, roomCode: state.roomCode ?? room.getLastJoinParams()?.roomCode ?? null };
}

/**
 * The demo teacher (signed in at the stand-in of `standinUrl`) creates a room in `teacher` as `teacherId`, and the
 * student joins it in `student` as `studentId`. Resolves with the room's id and code.
 */
export async function enterOneRoom({ standinUrl, teacher, student, teacherId, studentId }) {
  const signIn = await fetch(`${standinUrl}/api/v1/license/user/sign-in`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: 'teacher@demo.tovanta.example', password: 'tovanta-demo' }),
  });
  const { accessToken } = await signIn.json();
  assert.ok(accessToken, 'the stand-in signs the demo teacher in');
  const created = await call(teacher, enterRoom, { clientId: teacherId, token: accessToken });
  assert.ok(created.roomId !== null && created.roomCode, JSON.stringify(created));
  const joined = await call(student, enterRoom, { clientId: studentId, token: null, roomCode: created.roomCode });
  assert.equal(joined.roomId, created.roomId);
  return created;
}
