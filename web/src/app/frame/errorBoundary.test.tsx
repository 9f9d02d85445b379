import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createLocaleState } from '../../i18n/localeState';
import { LocaleProvider } from '../../providers/LocaleProvider';
import type { AppRestartService } from '../../services/shell/appRestart';
import { ErrorBoundary, type ErrorReport } from './ErrorBoundary';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const memory = () => ({ get: async () => null, set: async () => undefined, remove: async () => undefined });

describe('error boundary', () => {
  it('shows the restart screen, reports the component stack, and clears the error after a successful restart', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let broken = true;
    const Screen = () => {
      if (broken) throw new Error('render failed');
      return <div data-testid="screen">ok</div>;
    };
    const reports: ErrorReport[] = [];
    const restart = {
      restart: vi.fn(async () => ((broken = false), { success: true, platform: 'orvel', method: 'hard_restart' })),
      isRestartingNow: () => false,
    } as unknown as AppRestartService;
    const view = render(
      <LocaleProvider state={createLocaleState(memory())}>
        <ErrorBoundary restart={restart} report={(report) => reports.push(report)}>
          <Screen />
        </ErrorBoundary>
      </LocaleProvider>,
    );
    expect(view.getByTestId('error-boundary').textContent).toContain('앗! 문제가 발생했습니다');
    expect(reports[0].error.message).toBe('render failed');
    expect(reports[0].componentStack).toContain('Screen');
    await act(async () => view.getByRole('button').click());
    expect(restart.restart).toHaveBeenCalledTimes(1);
    expect(view.getByTestId('screen').textContent).toBe('ok');
  });
});
