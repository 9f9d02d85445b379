// A text field's label above it; the label names the field for screen readers through `htmlFor`.
import type { ReactNode } from 'react';

export function FieldLabel({ htmlFor, text, children }: { htmlFor: string; text: string; children: ReactNode }) {
  return (
    <label htmlFor={htmlFor} style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
      {text}
      {children}
    </label>
  );
}
