// The whiteboard's list of its school's open class rooms; a room pressed is joined as a typed room code would be.
import { useCallback, useEffect, useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { pageWhiteboardDevices } from '../../services/whiteboard/pageWhiteboard';

export interface WhiteboardRoom {
  roomCode: string;
  hostName: string;
  clientCount: number | null;
}

// The school's open rooms as the enrolled device may see them; an empty list when the device holds no valid session.
export async function loadWhiteboardRooms(): Promise<WhiteboardRoom[]> {
  const session = await pageWhiteboardDevices.loadValidSession();
  if (!session) return [];
  const rooms = await pageWhiteboardDevices.listRooms(session);
  return rooms.flatMap((room) => {
    const record = (room ?? {}) as Record<string, unknown>;
    const code = typeof record.roomCode === 'string' ? record.roomCode.trim() : '';
    if (!code) return [];
    return [
      {
        roomCode: code,
        hostName: typeof record.hostName === 'string' ? record.hostName : '',
        clientCount: typeof record.clientCount === 'number' ? record.clientCount : null,
      },
    ];
  });
}

type ListState = { kind: 'loading' } | { kind: 'failed' } | { kind: 'ready'; rooms: WhiteboardRoom[] };

export function WhiteboardRooms({
  onJoin,
  load = loadWhiteboardRooms,
}: {
  onJoin(roomCode: string): void;
  load?: () => Promise<WhiteboardRoom[]>;
}) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const [state, setState] = useState<ListState>({ kind: 'loading' });
  const [request, setRequest] = useState(0);
  const refresh = useCallback(() => setRequest((n) => n + 1), []);
  useEffect(() => {
    let live = true;
    setState({ kind: 'loading' });
    load().then(
      (rooms) => live && setState({ kind: 'ready', rooms }),
      (error: unknown) => {
        console.warn('[WhiteboardRooms] Room list failed:', error instanceof Error ? error.message : String(error));
        if (live) setState({ kind: 'failed' });
      },
    );
    return () => {
      live = false;
    };
  }, [load, request]);

  return (
    <div
      data-testid="whiteboard-rooms"
      data-state={state.kind}
      style={{ display: 'flex', flexDirection: 'column', gap: 8 }}
    >
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <strong>{t('common.whiteboard')}</strong>
        <button
          type="button"
          data-testid="whiteboard-rooms-refresh"
          onClick={refresh}
          style={{ background: 'transparent', border: 'none', color: theme.colors.primary, cursor: 'pointer' }}
        >
          새로고침
        </button>
      </div>
      {state.kind === 'loading' && <span>{t('common.loading')}</span>}
      {state.kind === 'failed' && <span role="alert">수업 목록을 불러오지 못했습니다.</span>}
      {state.kind === 'ready' && state.rooms.length === 0 && <span>열린 수업이 없습니다.</span>}
      {state.kind === 'ready' &&
        state.rooms.map((room) => (
          <button
            type="button"
            key={room.roomCode}
            data-testid={`whiteboard-room-${room.roomCode}`}
            onClick={() => onJoin(room.roomCode)}
            style={{
              display: 'flex',
              justifyContent: 'space-between',
              padding: '12px 16px',
              borderRadius: 12,
              border: `1px solid ${theme.colors.border}`,
              background: theme.colors.surface,
              color: theme.colors.text,
              cursor: 'pointer',
              fontSize: 16,
            }}
          >
            <span>{room.hostName || room.roomCode}</span>
            <span style={{ color: theme.colors.textSecondary }}>
              {room.roomCode}
              {room.clientCount !== null ? ` · ${room.clientCount}명` : ''}
            </span>
          </button>
        ))}
    </div>
  );
}
