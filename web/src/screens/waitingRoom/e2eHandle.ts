// Whole-application tests that are not about class selection open a class room as the signed-in teacher through
// the page's own services, skipping its screen, and read the room state; reachable only through `window.__tovantaE2E`.
import { getAuthController } from '../../providers/AuthProvider';
import { buildSocketProfile } from '../../services/auth/provider/profiles';
import { registerE2EHooks } from '../../services/e2e/e2eHooks';
import { ServiceManager } from '../../services/registry/serviceManager';
import type { RoomService } from '../../services/room/roomService';
import { getConnectionManager } from '../../services/socket/connectionManager';
import { joinCredentials } from '../joinClass/joinFlow';

const room = () => ServiceManager.getInstance().getService<RoomService>('room');

const classRoomE2EHandle = {
  async createRoomAsTeacher(): Promise<{ roomId: number | null; roomCode: string | null; clientId: string }> {
    const auth = getAuthController().getState();
    const token = auth.token?.accessToken ?? null;
    const { clientId } = joinCredentials({
      isTeacher: true,
      profile: auth.profile,
      accessToken: token,
      refreshToken: null,
    });
    await getConnectionManager().ensureConnection(clientId, token);
    await ServiceManager.getInstance().initializeServices(clientId);
    const service = room();
    if (!service) throw new Error('no room service');
    const state = await service.createRoom(clientId, token, buildSocketProfile(auth.profile, 'teacher'));
    return { roomId: state.roomId, roomCode: state.roomCode, clientId };
  },
  roomState: () => room()?.getRoomState() ?? null,
};

registerE2EHooks({ classRoom: classRoomE2EHandle });
