// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { DocumentHub } from '../../browser/collections/documentHub';
import { FakeTimers } from '../../testing/fakeTimers';
import { BrowserLayer } from './BrowserLayer';

// The view itself is the browser's own business; the layer decides whether it shows, minimized or not at all.
vi.mock('../../ui/browser/OrvelBrowserView', () => ({
  OrvelBrowserView: (props: { visible: boolean; minimized: boolean; chipTop?: number }) => (
    <div
      data-testid="view"
      data-state={!props.visible ? 'hidden' : props.minimized ? 'minimized' : 'visible'}
      data-chip-top={props.chipTop}
    />
  ),
}));

afterEach(cleanup);

it('a window asking for something puts a browser on screen aside to its chip, and leaves a hidden one hidden', () => {
  const hub = new DocumentHub();
  const blocker = { getCurrentOptions: () => null };
  render(
    <BrowserLayer
      deps={{ hub } as never}
      isHost={false}
      blocker={blocker as never}
      timers={new FakeTimers()}
      chipTop={88}
    />,
  );
  const state = () => screen.getByTestId('view').dataset.state;
  act(() => hub.requestBrowserAside());
  expect(state()).toBe('hidden');
  act(() => hub.requestBrowserOpen());
  expect(state()).toBe('visible');
  act(() => hub.requestBrowserAside());
  expect(state()).toBe('minimized');
  expect(screen.getByTestId('view').dataset.chipTop).toBe('88');
});
