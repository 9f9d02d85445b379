import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { lazyDialog } from './lazyDialog';

afterEach(cleanup);

function Dialog({ visible, label }: { visible: boolean; label: string }) {
  return <div data-testid="dialog">{visible ? `shown ${label}` : 'hidden'}</div>;
}

describe('lazy dialog', () => {
  it('loads nothing while hidden, loads once when first shown, then stays mounted and follows its props', async () => {
    const load = vi.fn(async () => Dialog);
    const Lazy = lazyDialog(load);
    const view = render(<Lazy visible={false} label="a" />);
    view.rerender(<Lazy visible={false} label="b" />);
    expect(load).not.toHaveBeenCalled();
    expect(view.container.innerHTML).toBe('');

    view.rerender(<Lazy visible label="c" />);
    expect(await screen.findByText('shown c')).toBeTruthy();
    await act(async () => view.rerender(<Lazy visible={false} label="c" />));
    expect(screen.getByTestId('dialog').textContent).toBe('hidden');
    await act(async () => view.rerender(<Lazy visible label="d" />));
    expect(screen.getByTestId('dialog').textContent).toBe('shown d');
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('shows at once when it starts visible', async () => {
    const Lazy = lazyDialog(async () => Dialog);
    render(<Lazy visible label="first" />);
    expect(await screen.findByText('shown first')).toBeTruthy();
  });
});
