// The running class's network switches for its teacher: same network only, and (in the shell) whether browser
// receivers may join. Each change goes to the room; a refused browser-access change says why.
import { useState } from 'react';
import { useRoomContext } from '../../providers/RoomProvider';
import { appAlert } from '../../ui/appAlert';
import { BROWSER_ACCESS_FAILURE_TITLE, browserAccessFailureText } from './settingsFormat';

export function RoomSettingsSection({ inShell }: { inShell: boolean }) {
  const room = useRoomContext();
  const [busy, setBusy] = useState(false);
  if (!room.isInRoom || !room.roomState.classStarted) return null;
  const sameNetworkOnly = room.roomState.sameNetworkOnly === true;
  const browserAccess = room.roomState.browserAccessAllowed !== false;

  const update = async (patch: { sameNetworkOnly?: boolean; browserAccessAllowed?: boolean }) => {
    setBusy(true);
    try {
      await room.updateRoomSettings(patch);
    } catch (error) {
      if (patch.browserAccessAllowed !== undefined) {
        appAlert.alert(BROWSER_ACCESS_FAILURE_TITLE, browserAccessFailureText(error));
      } else {
        appAlert.alert('오류', error instanceof Error ? error.message : String(error));
      }
    } finally {
      setBusy(false);
    }
  };

  return (
    <section
      data-testid="settings-room"
      style={{ display: 'flex', flexDirection: 'column', gap: 8, padding: '12px 0' }}
    >
      <label style={{ display: 'flex', justifyContent: 'space-between', gap: 16 }}>
        <span>
          <div style={{ fontWeight: 600 }}>같은 네트워크만 허용</div>
          <div style={{ fontSize: 13 }}>교실 네트워크 외부에서의 접속을 차단합니다</div>
        </span>
        <input
          type="checkbox"
          role="switch"
          data-testid="settings-room-same-network"
          checked={sameNetworkOnly}
          disabled={busy}
          onChange={() => void update({ sameNetworkOnly: !sameNetworkOnly })}
        />
      </label>
      {inShell && (
        <label style={{ display: 'flex', justifyContent: 'space-between', gap: 16 }}>
          <span>
            <div style={{ fontWeight: 600 }}>브라우저 접속 허용</div>
            <div style={{ fontSize: 13 }}>닉네임과 수업 코드로 접속하는 웹 수신기를 허용합니다</div>
          </span>
          <input
            type="checkbox"
            role="switch"
            data-testid="settings-room-browser-access"
            checked={browserAccess}
            disabled={busy}
            onChange={() => void update({ browserAccessAllowed: !browserAccess })}
          />
        </label>
      )}
    </section>
  );
}
