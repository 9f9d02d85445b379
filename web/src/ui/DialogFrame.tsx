// The frame every in-page dialog shares: the theme's overlay over the window and a surface card in its middle.
// A click beside the card calls `onBackdrop` when one is given; dialogs that must be answered leave it out.
import type { CSSProperties, ReactNode } from 'react';
import { useHalvTheme } from '../providers/ThemeProvider';

export function DialogFrame({
  label,
  testId,
  onBackdrop,
  cardStyle,
  children,
}: {
  label: string;
  testId: string;
  onBackdrop?(): void;
  cardStyle?: CSSProperties;
  children: ReactNode;
}) {
  const theme = useHalvTheme();
  return (
    <div
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: theme.zIndex.modalOverlay,
        background: theme.colors.overlay,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
      onClick={onBackdrop}
    >
      <div
        role="dialog"
        aria-label={label}
        data-testid={testId}
        onClick={(event) => event.stopPropagation()}
        style={{
          padding: 24,
          borderRadius: 16,
          background: theme.colors.surface,
          color: theme.colors.text,
          display: 'flex',
          flexDirection: 'column',
          gap: 12,
          ...cardStyle,
        }}
      >
        {children}
      </div>
    </div>
  );
}
