// Small building blocks shared by the sign-in scenes.
import { useEffect, type CSSProperties, type ReactNode, type RefObject } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { Icon } from '../../ui/Icon';
import { FOCUS_DELAY_MS, useAuthScreen } from './authScreenDeps';

export function SceneCard({
  title,
  children,
  onBack,
  testId,
}: {
  title: ReactNode;
  children: ReactNode;
  onBack?: () => void;
  testId: string;
}) {
  const theme = useHalvTheme();
  const { t } = useLocale();
  return (
    <div
      data-testid={testId}
      style={{
        width: 'min(440px, 90%)',
        maxHeight: '90%',
        overflowY: 'auto',
        padding: 28,
        borderRadius: 20,
        background: theme.colors.surface,
        border: `1px solid ${theme.colors.border}`,
        color: theme.colors.text,
        display: 'flex',
        flexDirection: 'column',
        gap: 14,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        {onBack && (
          <button type="button" aria-label={t('common.back')} onClick={onBack} style={plainButton}>
            <Icon size={24} name="arrow-left" />
          </button>
        )}
        <h2 style={{ margin: 0, fontSize: 22 }}>{title}</h2>
      </div>
      {children}
    </div>
  );
}

export const plainButton: CSSProperties = {
  background: 'transparent',
  border: 'none',
  color: 'inherit',
  cursor: 'pointer',
  fontSize: 18,
};

// With an icon, the button shows only the icon and the label becomes its accessible name.
export function PrimaryButton(props: {
  label: string;
  icon?: ReactNode;
  disabled?: boolean;
  onClick(): void;
  testId?: string;
}) {
  const theme = useHalvTheme();
  return (
    <button
      type="button"
      data-testid={props.testId}
      aria-label={props.icon ? props.label : undefined}
      disabled={props.disabled}
      onClick={props.onClick}
      style={{
        padding: '12px 16px',
        borderRadius: 12,
        border: 'none',
        background: theme.colors.primary,
        color: '#fff',
        opacity: props.disabled ? 0.5 : 1,
        cursor: props.disabled ? 'default' : 'pointer',
        fontSize: 16,
      }}
    >
      {props.icon ?? props.label}
    </button>
  );
}

export const fieldStyle: CSSProperties = {
  padding: '10px 12px',
  borderRadius: 10,
  border: '1px solid #8886',
  fontSize: 16,
  background: 'transparent',
  color: 'inherit',
};

// Focuses the field a moment after its scene comes into view.
export function useFocusWhenVisible(visible: boolean, ref: RefObject<HTMLElement | null>) {
  const { timers } = useAuthScreen().deps;
  useEffect(() => {
    if (!visible) return;
    const handle = timers.setTimeout(() => ref.current?.focus(), FOCUS_DELAY_MS);
    return () => timers.clearTimeout(handle);
  }, [visible, ref, timers]);
}

export const errorMessageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
