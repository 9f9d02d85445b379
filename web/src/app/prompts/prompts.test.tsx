import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeTimers } from '../../testing/fakeTimers';
import { HalvThemeProvider } from '../../providers/ThemeProvider';
import { PasswordDialog, PASSWORD_DIALOG_TEXTS } from './PasswordDialog';
import { normalisePin, PinDialog, PIN_DIALOG_TEXTS } from './PinDialog';

afterEach(cleanup);

const memory = { get: async () => null, set: async () => undefined, remove: async () => undefined };
const wrap = (children: ReactNode) => <HalvThemeProvider store={memory}>{children}</HalvThemeProvider>;

describe('PIN dialog', () => {
  it.each([
    ['12-a 34 5678', '123456'],
    ['abc', ''],
    ['９12345', '12345'],
  ])('keeps the first six digits of %j', (typed, kept) => expect(normalisePin(typed)).toBe(kept));

  function mount(props: { visible: boolean; loading?: boolean }, timers = new FakeTimers()) {
    const onSubmit = vi.fn();
    const element = (p: typeof props) =>
      wrap(
        <PinDialog mode="verify" onSubmit={onSubmit} onCancel={() => undefined} schedule={timers.setTimeout} {...p} />,
      );
    const view = render(element(props));
    return { onSubmit, timers, rerender: (p: typeof props) => view.rerender(element(p)) };
  }
  const input = () => screen.getByRole('textbox') as HTMLInputElement;
  const confirm = () => screen.getByRole('button', { name: PIN_DIALOG_TEXTS.confirm }) as HTMLButtonElement;

  it('submits six digits only, not while loading, and starts empty and focused on each opening', () => {
    const { onSubmit, rerender, timers } = mount({ visible: true });
    expect(screen.getByText(PIN_DIALOG_TEXTS.verifySubtitle)).toBeTruthy();
    act(() => timers.advance(100));
    expect(document.activeElement).toBe(input());
    fireEvent.change(input(), { target: { value: '12-a 34 5' } });
    expect(input().value).toBe('12345');
    expect(confirm().disabled).toBe(true);
    fireEvent.change(input(), { target: { value: '12-a 34 5678' } });
    expect(input().value).toBe('123456');
    fireEvent.click(confirm());
    expect(onSubmit).toHaveBeenCalledWith('123456');

    rerender({ visible: true, loading: true });
    expect(confirm().disabled).toBe(true);
    expect(screen.getByText(PIN_DIALOG_TEXTS.verifying)).toBeTruthy();

    rerender({ visible: false });
    rerender({ visible: true });
    expect(input().value).toBe('');
  });

  it('keeps the digits typed one at a time with the page’s own timers', () => {
    render(wrap(<PinDialog visible mode="verify" onSubmit={() => undefined} onCancel={() => undefined} />));
    for (const digits of ['1', '12', '123']) fireEvent.change(input(), { target: { value: digits } });
    expect(input().value).toBe('123');
  });

  it('setup asks twice: a differing repeat is refused and cleared, Escape steps back, an equal one is sent', () => {
    const onSubmit = vi.fn();
    const onCancel = vi.fn();
    render(wrap(<PinDialog visible mode="setup" onSubmit={onSubmit} onCancel={onCancel} schedule={() => 0} />));
    const title = () => screen.getByRole('heading').textContent;
    const type = (digits: string) => fireEvent.change(input(), { target: { value: digits } });
    const key = (k: string) => fireEvent.keyDown(input(), { key: k });
    expect(title()).toBe(PIN_DIALOG_TEXTS.setupTitle);
    type('123456');
    fireEvent.click(screen.getByRole('button', { name: PIN_DIALOG_TEXTS.next }));
    expect(title()).toBe(PIN_DIALOG_TEXTS.repeatTitle);
    expect(screen.getByText(PIN_DIALOG_TEXTS.repeatSubtitle)).toBeTruthy();
    expect(input().value).toBe('');
    type('123450');
    key('Enter');
    expect(screen.getByRole('alert').textContent).toBe(PIN_DIALOG_TEXTS.mismatch);
    expect(input().value).toBe('');
    type('1');
    expect(screen.queryByRole('alert')).toBeNull();
    key('Escape');
    expect(title()).toBe(PIN_DIALOG_TEXTS.setupTitle);
    type('654321');
    key('Enter');
    type('654321');
    key('Enter');
    expect(onSubmit).toHaveBeenCalledExactlyOnceWith('654321');
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: PIN_DIALOG_TEXTS.back }));
    key('Escape');
    expect(onCancel).toHaveBeenCalledOnce();
  });
});

describe('password dialog', () => {
  it('uses its default texts, ignores typing while loading and clears on reopening', () => {
    const onSubmit = vi.fn();
    const element = (visible: boolean, loading = false) =>
      wrap(<PasswordDialog visible={visible} loading={loading} onSubmit={onSubmit} onCancel={() => undefined} />);
    const view = render(element(true));
    expect(screen.getByText(PASSWORD_DIALOG_TEXTS.title)).toBeTruthy();
    expect(screen.getByText(PASSWORD_DIALOG_TEXTS.subtitle)).toBeTruthy();
    const field = () => screen.getByPlaceholderText(PASSWORD_DIALOG_TEXTS.placeholder) as HTMLInputElement;
    expect(field().type).toBe('password');
    fireEvent.change(field(), { target: { value: 'secret' } });
    fireEvent.click(screen.getByRole('button', { name: PASSWORD_DIALOG_TEXTS.confirm }));
    expect(onSubmit).toHaveBeenCalledWith('secret');

    view.rerender(element(true, true));
    fireEvent.change(field(), { target: { value: 'other' } });
    expect(field().value).toBe('secret');
    expect(screen.getByText(PASSWORD_DIALOG_TEXTS.verifying)).toBeTruthy();

    view.rerender(element(false));
    view.rerender(element(true));
    expect(field().value).toBe('');
  });
});
