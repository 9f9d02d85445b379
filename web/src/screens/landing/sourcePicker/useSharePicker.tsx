// The source picker the share button opens before a share: `pick` shows it and resolves true once a source was
// chosen, false when it was closed.
import { useCallback, useRef, useState, type ReactNode } from 'react';
import { ScreenSourcePicker } from './ScreenSourcePicker';
import type { SourceLoader } from './pageSourcePicker';

export const SHARE_PICKER_AUTOMATION_ID = 'teacher-share';

export function useSharePicker(loader: SourceLoader): { pick(): Promise<boolean>; element: ReactNode } {
  const [open, setOpen] = useState(false);
  const answer = useRef<((chosen: boolean) => void) | null>(null);
  const settle = (chosen: boolean) => {
    const resolve = answer.current;
    answer.current = null;
    setOpen(false);
    resolve?.(chosen);
  };
  const pick = useCallback(
    () =>
      new Promise<boolean>((resolve) => {
        answer.current?.(false);
        answer.current = resolve;
        setOpen(true);
      }),
    [],
  );
  const element = (
    <ScreenSourcePicker
      isVisible={open}
      automationId={SHARE_PICKER_AUTOMATION_ID}
      loader={loader}
      onSourceSelected={() => settle(true)}
      onCancel={() => settle(false)}
    />
  );
  return { pick, element };
}
