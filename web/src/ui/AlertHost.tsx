// Draws the alert of `appAlert`: a card over the theme's overlay colour.
import { useState, useSyncExternalStore, type CSSProperties } from 'react';
import { useHalvTheme } from '../providers/ThemeProvider';
import { shadowBorder } from '../theme/scaling';
import { appAlert, type AlertButton } from './appAlert';

export function AlertHost() {
  const alert = useSyncExternalStore(appAlert.subscribe, appAlert.getState);
  const theme = useHalvTheme();
  if (!alert.visible) return null;
  const { colors } = theme;
  const buttonColour = (button: AlertButton) =>
    button.style === 'cancel' ? colors.textMuted : button.style === 'destructive' ? colors.error : colors.primary;
  const overlay: CSSProperties = {
    position: 'fixed',
    inset: 0,
    zIndex: theme.zIndex.modalOverlay,
    background: colors.overlay,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    backdropFilter: alert.backdropBlurAmount ? `blur(${alert.backdropBlurAmount}px)` : undefined,
  };
  return (
    <div style={overlay} data-testid="alert-overlay" onClick={() => appAlert.pressBackdrop()}>
      <AlertCard key={`${alert.title}\u0000${alert.message}`} buttonColour={buttonColour} />
    </div>
  );
}

function AlertCard({ buttonColour }: { buttonColour: (button: AlertButton) => string }) {
  const alert = appAlert.getState();
  const theme = useHalvTheme();
  const [text, setText] = useState(alert.promptDefaultValue ?? '');
  const [checked, setChecked] = useState(alert.checkbox?.value ?? false);
  const stacked = alert.buttons.length > 2;
  return (
    <div
      role="alertdialog"
      aria-label={alert.title}
      onClick={(event) => event.stopPropagation()}
      style={{
        minWidth: 280,
        maxWidth: 400,
        borderRadius: 16,
        borderStyle: 'solid',
        ...shadowBorder(theme.elevation.md),
        padding: 20,
        zIndex: theme.zIndex.modalContent,
        background: theme.colors.surface,
        color: theme.colors.text,
      }}
    >
      <div style={{ fontWeight: 700, marginBottom: 8 }}>{alert.title}</div>
      <div style={{ whiteSpace: 'pre-line', color: theme.colors.textSecondary }}>{alert.message}</div>
      {alert.mode === 'prompt' && (
        <input
          autoFocus
          data-testid="alert-input"
          type={alert.promptSecureTextEntry ? 'password' : 'text'}
          value={text}
          placeholder={alert.promptPlaceholder}
          onChange={(event) => setText(event.target.value)}
          style={{ width: '100%', marginTop: 12, boxSizing: 'border-box' }}
        />
      )}
      {alert.checkbox && (
        <label style={{ display: 'flex', gap: 6, marginTop: 12 }}>
          <input
            type="checkbox"
            checked={checked}
            onChange={(event) => {
              setChecked(event.target.checked);
              alert.checkbox?.onChange?.(event.target.checked);
            }}
          />
          <span>{alert.checkbox.label}</span>
          {alert.checkbox.hint && <small>{alert.checkbox.hint}</small>}
        </label>
      )}
      <div style={{ display: 'flex', flexDirection: stacked ? 'column' : 'row', gap: 8, marginTop: 16 }}>
        {alert.buttons.map((button, index) => (
          <button
            key={index}
            type="button"
            onClick={() => appAlert.press(button, text)}
            style={{ flex: 1, color: buttonColour(button), background: 'transparent', border: 'none', padding: 8 }}
          >
            {button.text}
          </button>
        ))}
      </div>
    </div>
  );
}
