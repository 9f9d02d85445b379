// The teacher's quick bar: focus (attention), touch control in one group, the share button (student control) in the
// other, on the right; the bracketed ones only where their handler is given.
// Inline (inside a browser's navigation bar) only that right part is drawn and it takes no more room than it needs.
import type { CSSProperties } from 'react';
import { useLocale } from '../providers/LocaleProvider';
import { useHalvTheme } from '../providers/ThemeProvider';

export interface QuickBarProps {
  isFocusActive?: boolean;
  isTouchControlActive?: boolean;
  isSharing?: boolean;
  isPresenting?: boolean;
  isShareRequesting?: boolean;
  onFocus?: () => void;
  onTouchControl?: () => void;
  onShare?: () => void;
  /** Drawn only where given (the browser window passes every press on to the main window). */
  onAttention?: () => void;
  onStudentControl?: () => void;
  compact?: boolean;
  inline?: boolean;
  style?: CSSProperties;
}

function shareLabelKey(isPresenting: boolean, isSharing: boolean): string {
  if (isPresenting) return 'monitoring.endPresentation';
  if (isSharing) return 'monitoring.stopShare';
  return 'monitoring.quickbar.share';
}

export function QuickBar({
  isFocusActive = false,
  isTouchControlActive = false,
  isSharing = false,
  isPresenting = false,
  isShareRequesting = false,
  onFocus,
  onTouchControl,
  onShare,
  onAttention,
  onStudentControl,
  compact = false,
  inline = false,
  style,
}: QuickBarProps) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const padding = compact ? '3px 8px' : '6px 12px';
  const gap = compact ? 4 : 8;

  const textButton = (testId: string, label: string, active: boolean, onClick?: () => void, disabled = false) => (
    <button
      type="button"
      data-testid={testId}
      data-active={active ? 'true' : 'false'}
      aria-pressed={active}
      disabled={disabled}
      onClick={onClick}
      style={{
        border: 'none',
        borderRadius: 6,
        padding,
        fontSize: compact ? 12 : 13,
        fontWeight: 600,
        whiteSpace: 'nowrap',
        cursor: disabled ? 'default' : 'pointer',
        background: active ? theme.colors.primary : 'transparent',
        color: active ? '#FFFFFF' : theme.colors.text,
        opacity: disabled ? 0.55 : 1,
      }}
    >
      {label}
    </button>
  );

  const group: CSSProperties = {
    display: 'flex',
    alignItems: 'center',
    gap,
    padding: compact ? 2 : 4,
    borderRadius: 8,
    background: theme.colors.surface,
  };

  const divider = (
    <span aria-hidden="true" style={{ width: 1, alignSelf: 'stretch', background: theme.colors.border }} />
  );

  const right = (
    <div data-testid="quick-bar-actions" style={{ display: 'flex', alignItems: 'center', gap, flex: 'none' }}>
      <div data-testid="quick-bar-controls" style={group}>
        {textButton('quick-bar-focus', t('monitoring.quickbar.focus'), isFocusActive, onFocus)}
        {onAttention && divider}
        {onAttention && textButton('quick-bar-attention', t('monitoring.quickbar.attention'), false, onAttention)}
        {divider}
        {textButton(
          'quick-bar-touch-control',
          t('monitoring.quickbar.touchControl'),
          isTouchControlActive,
          onTouchControl,
        )}
      </div>
      <div data-testid="quick-bar-share-group" style={group}>
        {textButton(
          'quick-bar-share',
          t(shareLabelKey(isPresenting, isSharing)),
          isSharing,
          isShareRequesting ? undefined : onShare,
          isShareRequesting,
        )}
        {onStudentControl &&
          textButton('quick-bar-student-control', t('monitoring.quickbar.studentControl'), false, onStudentControl)}
      </div>
    </div>
  );

  if (inline) {
    return (
      <div data-testid="quick-bar" data-form="inline" style={{ display: 'flex', flex: 'none', ...style }}>
        {right}
      </div>
    );
  }
  return (
    <div
      data-testid="quick-bar"
      data-form={compact ? 'compact' : 'full'}
      style={{
        display: 'flex',
        alignItems: 'center',
        width: '100%',
        padding: compact ? '2px 6px' : '6px 12px',
        ...style,
      }}
    >
      <span style={{ flex: 1 }} />
      {right}
    </div>
  );
}
