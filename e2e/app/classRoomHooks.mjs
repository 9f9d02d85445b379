// Steps into a class room through a page's test hooks, shared by the application tests and the classroom bench
// that skip the screens.

// WebRTC between web engines on loopback: host candidates on 127.0.0.1, no mDNS names, media permission granted.
export const LOOPBACK_WEBRTC_FLAGS = [
  '--allow-loopback-in-peer-connection',
  '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--use-fake-ui-for-media-stream',
  '--use-fake-device-for-media-stream',
].join(' ');

// The start-up splash plays a video over the page for its first seconds: act only once it is gone.
export const START_UP_GONE =
  `!document.querySelector('#pre-app-loading') && !document.querySelector('[data-testid="loading-overlay"]')`;

// In a page (passed to it as source): connect the service socket, make the page's services, create (teacher) or
// join (student) the room, and bind the page's screen-share manager to the room's socket service and room state,
// as the class-room screens bind it.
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
