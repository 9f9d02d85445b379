// Over the host's full-screen view of one student's video: the device's screen state and the lock, as the
// student's tile shows them.
import type { LockOptions } from '../../../services/touchControl/touchControlStore';
import { decorate, type StudentStatus } from '../tiles/tileState';

export interface FocusedStudentOverlayProps {
  clientId: string;
  status: StudentStatus | null;
  options: LockOptions;
  colors: { lockOverlay: string; lockOverlayText: string };
  now: number;
  t(key: string): string;
}

const cover = (background: string, color: string) =>
  ({
    position: 'absolute',
    inset: 0,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    background,
    color,
    fontSize: 48,
    pointerEvents: 'none',
  }) as const;

export function FocusedStudentOverlay({ clientId, status, options, colors, now, t }: FocusedStudentOverlayProps) {
  // The border colours are the tile's; the full-screen view draws no border.
  const deco = decorate(status, options, { offAppBorder: '', focusModeBorder: '' }, now);
  return (
    <>
      {deco.screenState && (
        <div
          data-testid={`focused-screen-state-${clientId}`}
          data-state={deco.screenState}
          style={cover(deco.screenState === 'screen-off' ? 'rgba(0,0,0,0.9)' : 'rgba(40,40,40,0.9)', '#fff')}
        >
          {deco.screenState === 'screen-off' ? '⏻' : '🔒'}
        </div>
      )}
      {deco.lockOverlay && (
        <div
          data-testid={`focused-lock-${clientId}`}
          aria-label={t('monitoring.screenLocked')}
          style={cover(colors.lockOverlay, colors.lockOverlayText)}
        >
          🔒
        </div>
      )}
    </>
  );
}
