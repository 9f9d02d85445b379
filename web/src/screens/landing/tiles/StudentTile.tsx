// One student on the host's grid: name, the thumbnail the monitoring service holds, the border for focus mode or a
// student outside the class application, the lock, hand and device screen-state overlays, and on a long press the
// student's quick menu. A student with an active stream shows it through the screen receiver instead of the thumbnail.
import { useRef, useState, type ReactNode } from 'react';
import type { ActiveStreamRecord } from '../../../screenshare/manager/activeStreams';
import { EnhancedScreenReceiver } from '../../../ui/receivers/EnhancedScreenReceiver';
import type { LockOptions, StudentApplied } from '../../../services/touchControl/touchControlStore';
import {
  createScreenStatePress,
  decorate,
  itemOn,
  overlayIconSize,
  PRESS_NOTICE_MS,
  QUICK_MENU_LABELS,
  quickMenuItems,
  type QuickMenuItem,
  type StudentStatus,
} from './tileState';

export const LONG_PRESS_MS = 500;
const TILE_WIDTH = 240;
const TILE_HEIGHT = 160;

type T = (key: string, ...args: unknown[]) => string;

export interface StudentTileProps {
  clientId: string;
  name: string;
  disconnected: boolean;
  thumbnail: string | null;
  /** The student's active stream record, when one is being received. */
  stream?: ActiveStreamRecord | null;
  /** This student's screen is the one being presented. */
  presenting?: boolean;
  /** The menu offers to present this student (and to end its presentation). */
  canPresent?: boolean;
  /** The menu offers drawing together on this student's screen. */
  canDraw?: boolean;
  status: StudentStatus | null;
  options: LockOptions;
  applied: StudentApplied | null;
  colors: { offAppBorder: string; focusModeBorder: string; lockOverlay: string; lockOverlayText: string };
  inRoom: boolean;
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  onMenu(item: QuickMenuItem): void;
  onLowerHand(): void;
  /** The room's teams and tags with this student's membership; the menu's group section shows only with them. */
  groups?: { entries: { id: string; name: string; color: string; member: boolean }[]; toggle(groupId: string): void };
  /** The grid cell's size; the fixed card size without it. */
  size?: { width: number; height: number; fontSize: number };
  /** The grid's picture of the student, drawn instead of the plain thumbnail. */
  picture?: ReactNode;
  /** The tick that takes the student into the host's selection for actions on several students at once. */
  selection?: { selected: boolean; toggle(): void };
  t: T;
}

/** A Base64 image without its "data:" prefix: WebP when it starts like one, else JPEG. */
export function thumbnailUrl(image: string | null): string | null {
  if (!image) return null;
  if (image.startsWith('data:')) return image;
  return `data:${image.startsWith('UklGR') ? 'image/webp' : 'image/jpeg'};base64,${image}`;
}

export function StudentTile(props: StudentTileProps) {
  const { clientId, options, t } = props;
  const deco = decorate(props.status, options, props.colors, props.now());
  const [menuOpen, setMenuOpen] = useState(false);
  const [groupsOpen, setGroupsOpen] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [press] = useState(() => createScreenStatePress());
  const holdTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const items = quickMenuItems({
    disconnected: props.disconnected,
    screenState: deco.screenState,
    options,
    inRoom: props.inRoom,
    presented: props.presenting === true,
    has: { presentation: props.canPresent === true, drawing: props.canDraw === true, groups: !!props.groups },
  });
  const startHold = () => {
    if (holdTimer.current) clearTimeout(holdTimer.current);
    holdTimer.current = setTimeout(() => setMenuOpen(true), LONG_PRESS_MS);
  };
  const endHold = () => {
    if (holdTimer.current) clearTimeout(holdTimer.current);
    holdTimer.current = null;
  };
  const pressScreenState = () => {
    const outcome = press(deco.screenState, true, props.now());
    if (outcome.wake) props.onMenu('wakeScreen');
    if (outcome.notice) {
      const shown = outcome.notice;
      setNotice(shown);
      props.setTimeout(() => setNotice((current) => (current === shown ? null : current)), PRESS_NOTICE_MS);
    }
  };
  const src = thumbnailUrl(props.thumbnail);
  const width = props.size?.width ?? TILE_WIDTH;
  const height = props.size?.height ?? TILE_HEIGHT;
  return (
    <li
      data-testid={`landing-student-${clientId}`}
      data-disconnected={props.disconnected ? 'true' : 'false'}
      data-focus-border={deco.borderColor === props.colors.focusModeBorder ? 'true' : 'false'}
      data-off-app={deco.borderColor === props.colors.offAppBorder ? 'true' : 'false'}
      data-locked={deco.lockOverlay ? 'true' : 'false'}
      data-applied={props.applied?.status ?? ''}
      data-presenting={props.presenting ? 'true' : 'false'}
      style={{
        position: 'relative',
        width,
        height,
        boxSizing: 'border-box',
        listStyle: 'none',
        background: '#000',
        border: `2px solid ${deco.borderColor ?? 'transparent'}`,
        borderRadius: 0,
        userSelect: 'none',
      }}
      onPointerDown={startHold}
      onPointerUp={endHold}
      onPointerLeave={endHold}
      onContextMenu={(event) => {
        event.preventDefault();
        setMenuOpen(true);
      }}
    >
      {props.stream ? (
        <EnhancedScreenReceiver stream={props.stream} showUserInfo={false} displayLabel={props.name} />
      ) : props.picture !== undefined ? (
        props.picture
      ) : (
        src && (
          <img src={src} alt="" style={{ width: '100%', height: '100%', objectFit: 'contain', background: '#000' }} />
        )
      )}
      <strong
        data-testid={`tile-name-${clientId}`}
        style={{
          position: 'absolute',
          left: 6,
          bottom: 4,
          color: '#fff',
          fontSize: props.size?.fontSize,
          textShadow: '0 0 3px #000',
        }}
      >
        {props.name}
        {props.disconnected && <span> · {t('monitoring.disconnected')}</span>}
      </strong>
      {deco.borderColor && (
        <div
          style={{ position: 'absolute', inset: 0, border: `4px solid ${deco.borderColor}`, pointerEvents: 'none' }}
        />
      )}
      {deco.lockOverlay && (
        <div
          data-testid={`tile-lock-${clientId}`}
          data-applied={props.applied?.status ?? ''}
          role="img"
          aria-label={t('monitoring.screenLocked')}
          style={overlayStyle(props.colors.lockOverlay, props.colors.lockOverlayText, width, height)}
        >
          🔒
        </div>
      )}
      {deco.screenState && (
        <div
          data-testid={`tile-screen-state-${clientId}`}
          data-state={deco.screenState}
          onClick={pressScreenState}
          style={overlayStyle(
            deco.screenState === 'screen-off' ? 'rgba(0,0,0,0.9)' : 'rgba(40,40,40,0.9)',
            '#fff',
            width,
            height,
          )}
        >
          {deco.screenState === 'screen-off' ? '⏻' : '🔒'}
        </div>
      )}
      {deco.permissionPending && !deco.lockOverlay && (
        <div
          data-testid={`tile-permission-pending-${clientId}`}
          style={{
            ...overlayStyle('rgba(0,0,0,0.6)', '#fff', width, height),
            fontSize: 14,
            textAlign: 'center',
            padding: 8,
          }}
        >
          {t('monitoring.screenSharePermissionPending')}
        </div>
      )}
      {props.presenting && (
        <span
          data-testid={`tile-presenting-${clientId}`}
          style={{
            position: 'absolute',
            top: 6,
            left: 6,
            padding: '2px 8px',
            borderRadius: 10,
            background: '#2563EB',
            color: '#fff',
            fontSize: 12,
            pointerEvents: 'none',
          }}
        >
          {t('monitoring.presentation.presenting')}
        </span>
      )}
      {deco.handRaised && (
        <button
          type="button"
          data-testid={`tile-hand-${clientId}`}
          title={t('handRaise.overlay.clickToLower')}
          aria-label={t('handRaise.button.lower')}
          data-blink="true"
          onClick={props.onLowerHand}
          style={{ position: 'absolute', top: 6, right: 6, animation: 'tile-hand-blink 1s step-end infinite' }}
        >
          <style>{HAND_BLINK}</style>✋
        </button>
      )}
      {props.selection && (
        <input
          type="checkbox"
          data-testid={`tile-select-${clientId}`}
          aria-label={t('touchControl.selected')}
          checked={props.selection.selected}
          onChange={props.selection.toggle}
          // The tick is not a press on the tile: no long-press menu, no full view. It keeps to the bottom right corner,
          // clear of the raised hand's.
          onPointerDown={(event) => event.stopPropagation()}
          onDoubleClick={(event) => event.stopPropagation()}
          style={{ position: 'absolute', bottom: 6, right: 6, zIndex: 5, width: 18, height: 18 }}
        />
      )}
      {notice && (
        <div data-testid={`tile-notice-${clientId}`} style={{ position: 'absolute', top: 6, left: 6, color: '#fff' }}>
          {t(notice)}
        </div>
      )}
      {menuOpen && (
        <div
          role="menu"
          aria-label={t('monitoring.studentMenu')}
          data-testid={`tile-menu-${clientId}`}
          onPointerDown={(event) => event.stopPropagation()}
          style={{ position: 'absolute', top: 0, left: 0, zIndex: 10, background: '#222', color: '#fff', padding: 4 }}
        >
          {items.map((item) => (
            <button
              key={item}
              type="button"
              role="menuitem"
              data-testid={`tile-menu-${clientId}-${item}`}
              aria-checked={itemOn(item, options)}
              style={{ display: 'block', width: '100%', textAlign: 'left', color: item === 'kick' ? '#f66' : '#fff' }}
              onClick={() => {
                if (item === 'addToGroup') {
                  setGroupsOpen((open) => !open);
                  return;
                }
                setMenuOpen(false);
                props.onMenu(item);
              }}
            >
              {itemOn(item, options) ? '✓ ' : ''}
              {t(QUICK_MENU_LABELS[item])}
            </button>
          ))}
          {groupsOpen &&
            props.groups?.entries.map((group) => (
              <button
                key={group.id}
                type="button"
                role="menuitemcheckbox"
                aria-checked={group.member}
                data-testid={`tile-menu-${clientId}-group-${group.id}`}
                style={{ display: 'block', width: '100%', textAlign: 'left', color: group.color }}
                onClick={() => props.groups?.toggle(group.id)}
              >
                {group.member ? '✓ ' : ''}
                {group.name}
              </button>
            ))}
          <button type="button" aria-label={t('common.close')} onClick={() => setMenuOpen(false)}>
            ×
          </button>
        </div>
      )}
    </li>
  );
}

// A raised hand blinks so the teacher notices it among many tiles.
const HAND_BLINK = '@keyframes tile-hand-blink { 50% { opacity: 0.25; } }';

const overlayStyle = (background: string, color: string, width: number, height: number) =>
  ({
    position: 'absolute',
    inset: 0,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    background,
    color,
    fontSize: overlayIconSize(width, height),
  }) as const;
