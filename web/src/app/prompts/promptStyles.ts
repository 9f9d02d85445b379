// Shared look of the sign-in protection prompts.
import type { CSSProperties } from 'react';

export function promptStyles(colors: Record<string, string>): Record<string, CSSProperties> {
  return {
    backdrop: {
      position: 'fixed',
      inset: 0,
      zIndex: 10030,
      display: 'flex',
      alignItems: 'center',
      justifyContent: 'center',
      background: colors.overlay ?? 'rgba(0,0,0,0.5)',
    },
    card: {
      position: 'relative',
      width: 380,
      maxWidth: '90vw',
      padding: 24,
      borderRadius: 16,
      background: colors.surface,
      color: colors.text,
      border: `1px solid ${colors.border}`,
    },
    title: { margin: '0 0 8px', fontSize: 20 },
    muted: { margin: '4px 0', color: colors.textMuted },
    error: { margin: '8px 0', color: colors.error },
    box: {
      width: 40,
      height: 48,
      borderRadius: 8,
      border: '2px solid',
      display: 'flex',
      alignItems: 'center',
      justifyContent: 'center',
      fontSize: 18,
    },
    input: {
      width: '100%',
      boxSizing: 'border-box',
      marginTop: 16,
      padding: '10px 12px',
      borderRadius: 8,
      border: `1px solid ${colors.border}`,
      background: colors.background,
      color: colors.text,
    },
    buttons: { display: 'flex', gap: 8, justifyContent: 'flex-end', marginTop: 20 },
    secondary: {
      padding: '10px 16px',
      borderRadius: 8,
      border: `1px solid ${colors.border}`,
      background: 'transparent',
      color: colors.text,
    },
    primary: { padding: '10px 16px', borderRadius: 8, border: 'none', background: colors.primary, color: '#fff' },
  };
}
