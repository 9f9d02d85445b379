// A dialog of the waiting room over the theme's overlay colour, closed by its button or a click beside it.
import type { ReactNode } from 'react';
import { useHalvTheme } from '../../providers/ThemeProvider';

export function Modal({
  title,
  testId,
  children,
  onClose,
  closeText,
}: {
  title: string;
  testId: string;
  children: ReactNode;
  onClose(): void;
  closeText: string;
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
      onClick={onClose}
    >
      <div
        role="dialog"
        aria-label={title}
        data-testid={testId}
        onClick={(event) => event.stopPropagation()}
        style={{
          minWidth: 320,
          maxWidth: '80%',
          maxHeight: '80%',
          overflow: 'auto',
          padding: 24,
          borderRadius: 16,
          background: theme.colors.surface,
          color: theme.colors.text,
          display: 'flex',
          flexDirection: 'column',
          gap: 12,
        }}
      >
        <h3 style={{ margin: 0 }}>{title}</h3>
        {children}
        <button type="button" onClick={onClose} style={{ alignSelf: 'flex-end' }}>
          {closeText}
        </button>
      </div>
    </div>
  );
}
