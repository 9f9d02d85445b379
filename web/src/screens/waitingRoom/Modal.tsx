// A dialog of the waiting room, closed by its button or a click beside it.
import type { ReactNode } from 'react';
import { DialogFrame } from '../../ui/DialogFrame';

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
  return (
    <DialogFrame
      label={title}
      testId={testId}
      onBackdrop={onClose}
      cardStyle={{ minWidth: 320, maxWidth: '80%', maxHeight: '80%', overflow: 'auto' }}
    >
      <h3 style={{ margin: 0 }}>{title}</h3>
      {children}
      <button type="button" onClick={onClose} style={{ alignSelf: 'flex-end' }}>
        {closeText}
      </button>
    </DialogFrame>
  );
}
