// The badge over a student's grid picture when its screen does not come through: recovering, not answering, or
// waiting for the student to allow the share; the host can restart the student's screen or remove the tile.
type T = (key: string, ...args: unknown[]) => string;

export type TileHealth = 'healthy' | 'recovering' | 'offline' | 'permission-pending';

export const HEALTH_TEXTS = {
  recovering: '복구 중',
  offline: '응답없음',
  restart: '재시작',
  restartTitle: '학생 화면 재시작',
  remove: '삭제',
  removeTitle: '학생 타일 삭제',
} as const;

export function tileHealthOf(shown: 'healthy' | 'recovering' | 'offline', permissionPending: boolean): TileHealth {
  return permissionPending ? 'permission-pending' : shown;
}

export function TileHealthBadge(props: {
  clientId: string;
  health: TileHealth;
  isHost: boolean;
  onRestart?(): void;
  onRemove?(): void;
  t: T;
}) {
  const { health } = props;
  if (health === 'healthy') return null;
  const text =
    health === 'permission-pending'
      ? props.t('monitoring.screenSharePermissionPending')
      : health === 'recovering'
        ? HEALTH_TEXTS.recovering
        : HEALTH_TEXTS.offline;
  return (
    <div
      data-testid={`tile-health-${props.clientId}`}
      data-health={health}
      style={{
        position: 'absolute',
        left: 6,
        top: 6,
        display: 'flex',
        gap: 6,
        alignItems: 'center',
        padding: '2px 8px',
        borderRadius: 6,
        background: health === 'offline' ? 'rgba(200,40,40,0.85)' : 'rgba(0,0,0,0.65)',
        color: '#fff',
        fontSize: 12,
      }}
    >
      <span>{text}</span>
      {props.isHost && props.onRestart && (
        <button type="button" title={HEALTH_TEXTS.restartTitle} onClick={props.onRestart}>
          {HEALTH_TEXTS.restart}
        </button>
      )}
      {props.isHost && props.onRemove && (
        <button type="button" title={HEALTH_TEXTS.removeTitle} onClick={props.onRemove}>
          {HEALTH_TEXTS.remove}
        </button>
      )}
    </div>
  );
}
