// The classroom bench skips the screens to put many students in one room quickly. In a page (passed to it as
// source): connect the service socket, make the page's services, create (teacher) or join (student) the room, and
// bind the page's screen-share manager to the room's socket service and room state as the in-class screen binds it.
// Measurement only: the application tests walk the screens, where the application binds the manager itself.
export async function enterRoom({ clientId, token, roomCode }) {
  const hooks = window.__tovantaE2E;
  await hooks.orvelWebRTC.connectionManager().ensureConnection(clientId, token);
  const registry = hooks.orvelWebRTC.serviceManager();
  await registry.initializeServices(clientId);
  const room = registry.getService('room');
  const state = roomCode
    ? await room.joinRoom(clientId, roomCode, token, { type: 'student', userName: clientId })
    : await room.createRoom(clientId, token, { type: 'teacher', userName: clientId });
  const manager = hooks.screenShareManager();
  manager.updateSocketService(registry.getService('screenShare'));
  manager.updateRoomStateManager({ getState: () => room.getRoomState() });
  manager.setCurrentUserType(roomCode ? 'student' : 'teacher');
  manager.initializeForClass();
  return { roomId: state.roomId, roomCode: state.roomCode ?? room.getLastJoinParams()?.roomCode ?? null };
}
