import { cleanup, fireEvent, render as renderBare, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { HalvThemeProvider } from '../providers/ThemeProvider';
import { MemoryKeyValueStore } from '../testing/memoryKeyValueStore';
import { QuickBar } from './QuickBar';

afterEach(cleanup);

const render = (element: ReactElement) =>
  renderBare(element, {
    wrapper: ({ children }) => <HalvThemeProvider store={new MemoryKeyValueStore()}>{children}</HalvThemeProvider>,
  });

// Without a locale provider the texts are their keys.
describe('the share button', () => {
  it.each([
    [{ isPresenting: true, isSharing: true }, 'monitoring.endPresentation'],
    [{ isPresenting: true, isSharing: false }, 'monitoring.endPresentation'],
    [{ isPresenting: false, isSharing: true }, 'monitoring.stopShare'],
    [{ isPresenting: false, isSharing: false }, 'monitoring.quickbar.share'],
  ])('%o is labelled %s', (state, label) => {
    render(<QuickBar {...state} />);
    expect(screen.getByTestId('quick-bar-share').textContent).toBe(label);
    expect(screen.getByTestId('quick-bar-share').dataset.active).toBe(String(state.isSharing));
  });

  it('cannot be pressed while a share request runs, and shows it at 55 %', () => {
    const onShare = vi.fn();
    const { rerender } = render(<QuickBar isShareRequesting onShare={onShare} />);
    const button = screen.getByTestId('quick-bar-share') as HTMLButtonElement;
    fireEvent.click(button);
    expect(onShare).not.toHaveBeenCalled();
    expect(button.disabled).toBe(true);
    expect(button.style.opacity).toBe('0.55');

    rerender(<QuickBar onShare={onShare} />);
    fireEvent.click(screen.getByTestId('quick-bar-share'));
    expect(onShare).toHaveBeenCalledTimes(1);
    expect((screen.getByTestId('quick-bar-share') as HTMLButtonElement).style.opacity).toBe('1');
  });
});

describe('the quick controls', () => {
  it('focus, then touch control in the first group, each highlighted while active and pressed through', () => {
    const onFocus = vi.fn();
    const onTouchControl = vi.fn();
    render(<QuickBar isTouchControlActive onFocus={onFocus} onTouchControl={onTouchControl} />);
    const group = screen.getByTestId('quick-bar-controls');
    expect([...group.querySelectorAll('button')].map((b) => [b.textContent, b.dataset.active])).toEqual([
      ['monitoring.quickbar.focus', 'false'],
      ['monitoring.quickbar.touchControl', 'true'],
    ]);
    fireEvent.click(screen.getByTestId('quick-bar-focus'));
    fireEvent.click(screen.getByTestId('quick-bar-touch-control'));
    expect([onFocus.mock.calls.length, onTouchControl.mock.calls.length]).toEqual([1, 1]);
  });

  it('attention and student control only where their handlers are given, beside focus and share', () => {
    render(<QuickBar inline onAttention={() => undefined} onStudentControl={() => undefined} />);
    const labels = (testId: string) =>
      [...screen.getByTestId(testId).querySelectorAll('button')].map((b) => b.textContent);
    expect(labels('quick-bar-controls')).toEqual([
      'monitoring.quickbar.focus',
      'monitoring.quickbar.attention',
      'monitoring.quickbar.touchControl',
    ]);
    expect(labels('quick-bar-share-group')).toEqual([
      'monitoring.quickbar.share',
      'monitoring.quickbar.studentControl',
    ]);
  });
});

describe('forms', () => {
  it('inline draws only the right part and does not stretch; the full form spans its row', () => {
    const { rerender } = render(<QuickBar inline />);
    const inline = screen.getByTestId('quick-bar');
    expect(inline.dataset.form).toBe('inline');
    expect(inline.style.width).toBe('');
    expect(inline.firstElementChild).toBe(screen.getByTestId('quick-bar-actions'));

    rerender(<QuickBar />);
    expect(screen.getByTestId('quick-bar').style.width).toBe('100%');
  });

  it('compact uses smaller paddings and gaps', () => {
    const { rerender } = render(<QuickBar />);
    const full = screen.getByTestId('quick-bar-focus').style.padding;
    const fullGap = screen.getByTestId('quick-bar-actions').style.gap;
    rerender(<QuickBar compact />);
    expect(screen.getByTestId('quick-bar').dataset.form).toBe('compact');
    expect(screen.getByTestId('quick-bar-focus').style.padding).not.toBe(full);
    expect(parseInt(screen.getByTestId('quick-bar-actions').style.gap)).toBeLessThan(parseInt(fullGap));
  });
});
