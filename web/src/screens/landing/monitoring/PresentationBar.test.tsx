import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { PresentationBar } from './PresentationBar';

afterEach(cleanup);
const t = (key: string) => key;

describe('presentation bar', () => {
  it.each([
    ['idle', 'host', null, null],
    ['preparing', 'host', 'monitoring.presentation.preparing', null],
    ['presenting', 'presenter', 'monitoring.presentation.presenting', 'monitoring.presentation.presenterDescription'],
    ['presenting', 'viewer', 'monitoring.presentation.presenting', 'monitoring.presentation.viewerDescription'],
  ] as const)('%s for the %s', (phase, role, status, description) => {
    const view = render(<PresentationBar phase={phase} presenterName={null} role={role} t={t} />);
    const bar = view.queryByTestId('presentation-bar');
    if (status === null) return expect(bar).toBeNull();
    expect(bar?.textContent).toContain(status);
    expect(view.getByTestId('presentation-bar-name').textContent).toBe('monitoring.presentation.student');
    if (description) expect(bar?.textContent).toContain(description);
    else expect(bar?.textContent).not.toContain('Description');
  });
});
